// ztocdirectmidiserviceimpl.h: ZtOCDirectMidiServiceWin, direct MIDI
// (service 1) to the guitar's USB interface through the ztoc driver (user
// mode, both builds).
//
// Input: OpenMidiIn opens two handles on the device, turns blocking reads
// on and starts a reader thread that pulls received bytes with READ_DATA
// (512 bytes a request), frames them with a ZtMIDIStreamParser and calls
// the callbacks. CloseMidiIn stops it with the abort flag and ABORT_READ on
// the second handle, which wakes a blocked read. Output: SendMidi writes
// the bytes with WRITE_DATA on a third handle; the driver returns once they
// are all sent (32-byte transfers).
//
// Every handle opens the ztoc interface of the device the description
// names, never merely the first one present.
//
// Reader: it reads until CloseMidiIn or until the device is unplugged (the
// read fails with ERROR_DEVICE_REMOVED, or the device's ztoc interface is
// no longer listed). Any other failed read (traced) is retried after a
// pause of kRetryPauseMs: a device powered down and up again (system
// sleep) sends no notice, fails reads while it is down and then delivers
// again on the same handle.
//
// Teardown when ABORT_READ fails (device gone or powered down): the
// pending read is cancelled with CancelIoEx, looked up at run time since
// Windows XP lacks it; without it the read handle is closed, which ends
// the read.
//
// Threads: open, close and send come from the caller's threads, serialised
// by the caller (the bridge's port lock); the callbacks run on the reader
// thread, which alone uses fpInDev, the parser and the message record while
// input is open. fAbort is written by the closing thread and read by the
// reader; fAbortEvent wakes the reader's pause. No lock is held while a
// callback runs; the service takes none.
#ifndef ZTOCDIRECTMIDISERVICEIMPL_H
#define ZTOCDIRECTMIDISERVICEIMPL_H

#include <atomic>
#include <cstdint>
#include <string>

#include "ztdeviceservices.h"
#include "ztdmevent.h"
#include "ztmidimessage.h"
#include "ztmidistreamparser.h"

class ZtDMThread;
class ZtOCHandle;

class ZtOCDirectMidiServiceWin : public ZtDirectMidiService {
public:
    static const uint32_t kReadBufferBytes = 512;
    // How long CloseMidiIn waits for the reader before the thread layer
    // kills it, and how long OpenMidiIn waits for it to begin.
    static const uint32_t kStopWaitMs = 5000;
    static const uint32_t kStartWaitMs = 3000;
    // Pause between failing reads of a device that is still present.
    static const uint32_t kRetryPauseMs = 50;

    // devicePath names the device (a description's path; copied). A null or
    // empty path opens the first ztoc interface present.
    explicit ZtOCDirectMidiServiceWin(const char* devicePath);
    // CloseMidiIn and CloseMidiOut when open.
    ~ZtOCDirectMidiServiceWin() override;

    // Opening again with the same callbacks and context: 0 and nothing
    // else; with others: kZtDMErrOpenFailed. kZtDMErrCreateFailed when
    // a handle or thread object cannot be made; kZtDMErrOpenFailed when a
    // handle cannot be opened or the thread does not start. The parser
    // starts afresh: nothing of an earlier session joins the new one.
    uint32_t OpenMidiIn(ZtMidiShortMsgCallback shortFn, ZtMidiSysexCallback sysexFn, void* context) override;
    // 0 (also when open already); kZtDMErrCreateFailed, kZtDMErrOpenFailed.
    uint32_t OpenMidiOut() override;
    // Stops the reader and closes both input handles; 0 also when closed.
    // Returns promptly whether the reader is blocked, has not yet issued
    // its read, or the device is gone and the abort request fails.
    uint32_t CloseMidiIn() override;
    // Always 0.
    uint32_t CloseMidiOut() override;
    // Null data: kZtDMErrNoData (checked first); output closed:
    // kZtDMErrNotOpen; length 0: 0 without a request; failed write:
    // kZtDMErrWriteFailed.
    uint32_t SendMidi(const uint8_t* data, uint32_t length) override;

    // Whether the reader thread is running (tests).
    bool IsReaderRunning() const { return fReaderRunning.load(); }

private:
    ZtOCDirectMidiServiceWin(const ZtOCDirectMidiServiceWin&) = delete;
    ZtOCDirectMidiServiceWin& operator=(const ZtOCDirectMidiServiceWin&) = delete;

    static uint32_t OnDataRx(void* service);  // Reader thread procedure.
    void ReadLoop();
    // One read and its parsing. 0; kZtDMErrNotOpen; kZtDMErrDeviceRead
    // with the read's Win32 error in *error.
    uint32_t DataIOCTL(uint32_t* error);
    // Closes and deletes both input handles.
    void DeleteInputHandles();

    std::string fDevicePath;                // The device every handle opens.
    std::atomic<bool> fAbort;               // Set by CloseMidiIn; the reader ends when it sees it.
    std::atomic<bool> fReaderRunning;       // Between the reader's start and end.
    ZtDMEvent fStartEvent;                  // Manual reset; set when the reader begins.
    ZtDMEvent fEndEvent;                    // Manual reset; set when the reader ends.
    ZtDMEvent fAbortEvent;                  // Manual reset; set by CloseMidiIn with fAbort.
    uint8_t fReadBuffer[kReadBufferBytes];  // Reader thread only.
    ZtOCHandle* fpInDev;                    // Owned; the reader's handle; null while input is closed.
    ZtOCHandle* fpAbortInDev;               // Owned; used only for ABORT_READ; null while input is closed.
    ZtOCHandle* fpOutDev;                   // Owned; null while output is closed.
    ZtDMThread* fThread;                    // Owned; null while input is closed.
    ZtMIDIStreamParser fParser;             // Reader thread while input is open.
    ZtMIDIMessage fMessage;                 // The parser's record.
    ZtMidiShortMsgCallback fShortFn;        // Set by OpenMidiIn, cleared by CloseMidiIn.
    ZtMidiSysexCallback fSysexFn;
    void* fContext;
};

#endif  // ZTOCDIRECTMIDISERVICEIMPL_H
