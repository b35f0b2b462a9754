// mmsystem.h (host only): the winmm declarations product code uses.
// Implemented in platform/win32/winmm.
#pragma once

#include "windows.h"

// MMRESULT is an unsigned code in which MMSYSERR_NOERROR (0) alone means success, so callers
// compare against it rather than treating any non-zero value as success.
typedef UINT MMRESULT;
#define MMSYSERR_NOERROR 0

// --- MIDI (winmm/midiout.cpp, winmm/midiin.cpp) ---

// Result codes: MMSYSERR_BASE 0, MIDIERR_BASE 64.
#define MMSYSERR_ERROR 1
#define MMSYSERR_BADDEVICEID 2
#define MMSYSERR_NOTENABLED 3
#define MMSYSERR_ALLOCATED 4
#define MMSYSERR_INVALHANDLE 5
#define MMSYSERR_NODRIVER 6
#define MMSYSERR_NOMEM 7
#define MMSYSERR_NOTSUPPORTED 8
#define MMSYSERR_BADERRNUM 9
#define MMSYSERR_INVALFLAG 10
#define MMSYSERR_INVALPARAM 11
#define MMSYSERR_HANDLEBUSY 12
// The system range ends at 21, but the highest code named here is 12, so a result from 13 to 21 is
// still an MMSYSERR code even though it has no name in this header.
#define MMSYSERR_LASTERROR 21
#define MIDIERR_UNPREPARED 64
#define MIDIERR_STILLPLAYING 65
#define MIDIERR_NOMAP 66
#define MIDIERR_NOTREADY 67
#define MIDIERR_NODEVICE 68
#define MIDIERR_INVALIDSETUP 69
// MIDIERR_LASTERROR is MIDIERR_BASE 64 plus 7, while the named MIDI codes run only from 64 to 69.
#define MIDIERR_LASTERROR 71

// Counted in characters, so szPname is 32 bytes in the A caps structures and 32 WCHARs (64 bytes)
// in the W ones, with the terminator inside that count.
#define MAXPNAMELEN 32
// Sized for the cchText buffer given to the GetErrorText calls.
#define MAXERRORLENGTH 256
// (UINT)-1 is 0xFFFFFFFF, which lies outside any device index from 0 to GetNumDevs()-1. Passed to
// a UINT_PTR parameter on a 64-bit build, it widens to 0x00000000FFFFFFFF, not to all ones.
#define MIDI_MAPPER ((UINT)-1)

// midiOutGetDevCaps technology.
#define MOD_MIDIPORT 1
#define MOD_SYNTH 2
#define MOD_SQSYNTH 3
#define MOD_FMSYNTH 4
#define MOD_MAPPER 5
#define MOD_WAVETABLE 6
#define MOD_SWSYNTH 7

// Open flags: how messages reach the caller.
#define CALLBACK_TYPEMASK 0x00070000
// These values are compared after fdwOpen is masked with CALLBACK_TYPEMASK. For example,
// CALLBACK_FUNCTION | MIDI_IO_STATUS is 0x00030020, and masking it leaves 0x00030000.
#define CALLBACK_NULL 0x00000000
#define CALLBACK_WINDOW 0x00010000
#define CALLBACK_TASK 0x00020000
// This has the same value as CALLBACK_TASK, so once a device is open the two cannot be told apart.
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_FUNCTION 0x00030000
#define CALLBACK_EVENT 0x00050000
// The value 0x20 lies outside CALLBACK_TYPEMASK, so it can be combined with any callback type.
#define MIDI_IO_STATUS 0x00000020

// Messages.
#define MIM_OPEN 0x3C1
// MIM_* messages go to input callbacks and MOM_* (0x3C7 to 0x3C9) to output callbacks.
// MIM_MOREDATA, at 0x3CC, sits outside that run.
#define MIM_CLOSE 0x3C2
#define MIM_DATA 0x3C3
#define MIM_LONGDATA 0x3C4
#define MIM_ERROR 0x3C5
#define MIM_LONGERROR 0x3C6
#define MIM_MOREDATA 0x3CC
#define MOM_OPEN 0x3C7
#define MOM_CLOSE 0x3C8
#define MOM_DONE 0x3C9

// MIDIHDR dwFlags.
#define MHDR_DONE 0x00000001
// Each flag is a single bit combined into dwFlags. A prepared header whose buffer has finished
// holds MHDR_PREPARED | MHDR_DONE, which is 3.
#define MHDR_PREPARED 0x00000002
#define MHDR_INQUEUE 0x00000004
#define MHDR_ISSTRM 0x00000008

DECLARE_HANDLE(HMIDI);
DECLARE_HANDLE(HMIDIIN);
DECLARE_HANDLE(HMIDIOUT);
typedef HMIDIIN* LPHMIDIIN;
typedef HMIDIOUT* LPHMIDIOUT;
typedef UINT MMVERSION;

// This is the shape of the function passed as dwCallback under CALLBACK_FUNCTION; its dwUser
// argument receives the dwInstance given to the open call.
typedef void(CALLBACK MIDICALLBACK)(HMIDI hdrvr, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1, DWORD_PTR dw2);
typedef MIDICALLBACK* LPMIDICALLBACK;

// The header and its lpData buffer belong to the caller. Each call that takes one also takes cbmh,
// which should be sizeof(MIDIHDR).
typedef struct midihdr_tag {
    LPSTR lpData;                // the caller's buffer
    DWORD dwBufferLength;        // its size
    DWORD dwBytesRecorded;       // input: bytes received into it
    DWORD_PTR dwUser;            // the caller's own word
    DWORD dwFlags;               // MHDR_*
    struct midihdr_tag* lpNext;  // reserved
    DWORD_PTR reserved;
    DWORD dwOffset;
    DWORD_PTR dwReserved[8];
} MIDIHDR, *PMIDIHDR, *LPMIDIHDR;

// The A and W caps structures differ only in szPname: MIDIOUTCAPSA is 52 bytes and MIDIOUTCAPSW is
// 84, so cbmoc must match the form being called.
typedef struct tagMIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
} MIDIOUTCAPSA, *LPMIDIOUTCAPSA;

typedef struct tagMIDIOUTCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
} MIDIOUTCAPSW, *LPMIDIOUTCAPSW;

// The input caps structures have no technology, voice, note or channel-mask fields. They are 44
// bytes in the A form and 76 in the W form.
typedef struct tagMIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwSupport;
} MIDIINCAPSA, *LPMIDIINCAPSA;

typedef struct tagMIDIINCAPSW {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    WCHAR szPname[MAXPNAMELEN];
    DWORD dwSupport;
} MIDIINCAPSW, *LPMIDIINCAPSW;

#ifdef UNICODE
// Defining UNICODE routes the unsuffixed names to the W structures and calls; otherwise they go to
// the A ones.
typedef MIDIOUTCAPSW MIDIOUTCAPS;
typedef MIDIINCAPSW MIDIINCAPS;
#define midiOutGetDevCaps midiOutGetDevCapsW
#define midiInGetDevCaps midiInGetDevCapsW
#define midiOutGetErrorText midiOutGetErrorTextW
#define midiInGetErrorText midiInGetErrorTextW
#else
typedef MIDIOUTCAPSA MIDIOUTCAPS;
typedef MIDIINCAPSA MIDIINCAPS;
#define midiOutGetDevCaps midiOutGetDevCapsA
#define midiInGetDevCaps midiInGetDevCapsA
#define midiOutGetErrorText midiOutGetErrorTextA
#define midiInGetErrorText midiInGetErrorTextA
#endif

ZTW_EXTERN_C_BEGIN

// winmm/time.cpp
WINBASEAPI DWORD WINAPI timeGetTime(void);

// winmm/midiout.cpp
WINBASEAPI UINT WINAPI midiOutGetNumDevs(void);
// The device id here is UINT_PTR, while the open calls take a UINT.
WINBASEAPI MMRESULT WINAPI midiOutGetDevCapsA(UINT_PTR uDeviceID, LPMIDIOUTCAPSA pmoc, UINT cbmoc);
WINBASEAPI MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc);
WINBASEAPI MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText);
WINBASEAPI MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText);
// On success the new handle is written through phmo. How dwCallback is read depends on the
// CALLBACK_* bits in fdwOpen.
WINBASEAPI MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                                       DWORD fdwOpen);
WINBASEAPI MMRESULT WINAPI midiOutClose(HMIDIOUT hmo);
// A header must be prepared before midiOutLongMsg and unprepared after it is done. The two
// misorders produce MIDIERR_UNPREPARED and MIDIERR_STILLPLAYING.
WINBASEAPI MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
WINBASEAPI MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
// dwMsg packs the status byte low, then the data bytes. For example, note-on on channel 1, key 60,
// velocity 100 is 0x90 | 0x3C<<8 | 0x64<<16, which is 0x00643C90.
WINBASEAPI MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg);
WINBASEAPI MMRESULT WINAPI midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh);
WINBASEAPI MMRESULT WINAPI midiOutReset(HMIDIOUT hmo);

// winmm/midiin.cpp
WINBASEAPI UINT WINAPI midiInGetNumDevs(void);
WINBASEAPI MMRESULT WINAPI midiInGetDevCapsA(UINT_PTR uDeviceID, LPMIDIINCAPSA pmic, UINT cbmic);
WINBASEAPI MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic);
WINBASEAPI MMRESULT WINAPI midiInGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText);
WINBASEAPI MMRESULT WINAPI midiInGetErrorTextW(MMRESULT mmrError, LPWSTR pszText, UINT cchText);
WINBASEAPI MMRESULT WINAPI midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                                      DWORD fdwOpen);
WINBASEAPI MMRESULT WINAPI midiInClose(HMIDIIN hmi);
WINBASEAPI MMRESULT WINAPI midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
WINBASEAPI MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
// An input buffer is prepared, then added, before midiInStart. dwBytesRecorded reports how much of
// it was filled.
WINBASEAPI MMRESULT WINAPI midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh);
WINBASEAPI MMRESULT WINAPI midiInStart(HMIDIIN hmi);
WINBASEAPI MMRESULT WINAPI midiInStop(HMIDIIN hmi);
// Reset ends input, and pending buffers are returned to the caller with MHDR_DONE set.
WINBASEAPI MMRESULT WINAPI midiInReset(HMIDIIN hmi);

ZTW_EXTERN_C_END
