// Shell and registry utilities of the core library (both builds, user
// mode): handing URLs, documents and programs to Windows and to the
// maker's updater, opening control panels, and registering the
// application as the handler of a file type.
//
// All are free functions without state. Texts are UTF-8. Each traces what
// it does (notes at level 1, errors at level 2). A window is passed as its
// HWND, taken here as void* so that this header needs no <windows.h>.
//
// Threads: any thread; the association functions read and write shared
// registry keys, so two threads must not change the same extension at once.

#ifndef ZTSHELLUTILS_H
#define ZTSHELLUTILS_H

#include "ztstringex.h"
#include "zttypes.h"

// Results of OpenDocument.
const ZtUINT32 kZtShellOK = 0;
const ZtUINT32 kZtErrShellFailed = 0x80000000;        // Any other failure.
const ZtUINT32 kZtErrShellNotFound = 0x80000008;      // File or path not found.
const ZtUINT32 kZtErrShellAccessDenied = 0x80000009;  // Access denied, or no (complete) association.

// Control panels of LaunchControlPanel.
enum : ZtUINT32 {
    kZtPanelInternetConnections = 0,  // inetcpl.cpl: the connection settings
    kZtPanelInternetOptions = 1,      // inetcpl.cpl: the internet options
    kZtPanelAudio = 2,                // mmsys.cpl: the audio property sheet
};

// Opens url in the user's browser: first through a running browser's DDE
// service (OpenURLViaDDE), else through the shell's "open". With
// viaRedirectPage the browser is sent a local page (zt_reflink.html in the
// temporary folder) that redirects to url: url is then written into the
// page HTML-escaped, and a URL of a script scheme (javascript:, vbscript:,
// data:, in any case, after leading blanks or control characters) gives
// false and opens nothing. true when the browser was reached.
bool OpenURL(const char* url, bool viaRedirectPage);

// Hands url to a running browser through the DDE service "IExplore",
// topic "WWW_OpenURL". true when one accepted it.
bool OpenURLViaDDE(const char* url);

// Opens the document at path with its associated program: kZtShellOK, or
// kZtErrShellNotFound, kZtErrShellAccessDenied, kZtErrShellFailed.
ZtUINT32 OpenDocument(const char* path);

// Starts a process from the whole command line (program and arguments);
// true when it was created. A command line longer than Windows accepts
// (32766 units) is refused, never cut.
bool LaunchApp(const ZtStringEx& commandLine);

// Starts the updater (GetTindleInstallPath), its path quoted, with, in
// this order: a blank and extra as it stands (any number of arguments)
// when not null, "-app=%08X" with appId when not 0, "-delay=<delay>" when
// delay is not 0. false when the updater is not installed or could not be
// started (LaunchApp's limit included).
bool LaunchTindle(ZtUINT32 delay, const char* extra, ZtUINT32 appId);

// The updater's executable path from HKEY_LOCAL_MACHINE
// "SOFTWARE\Zantro\Zantro Tindle" value "Install_Path"; false (out
// unchanged) when it cannot be read.
bool GetTindleInstallPath(ZtStringEx& out);

// Opens the maker's driver control panel for the device of modelId
// (rundll32 from the system folder); true when the command was started.
bool LaunchDriverControlPanel(ZtUINT32 modelId);

// The USB product id of a model id; 0 for a model id without one.
ZtUINT16 ModelIdToProductId(ZtUINT32 modelId);

// Loads the control-panel module of selector from the system folder,
// calls its entry function with window and unloads it. false for an
// unknown selector, a missing module or function.
bool LaunchControlPanel(ZtUINT32 selector, void* window);

// Makes files of extension (without the dot) open with this process's
// executable: the ProgID prefix (null: "ZantroApp") + "." + description
// without blanks, with the icon of iconIndex in the executable. A previous
// handler is kept in the extension key's value "<prefix>_backup" for
// UnregisterFileAssociation; a ProgID of ours is never kept there. true
// at once when the type is already ours.
bool RegisterFileAssociation(const char* extension, ZtINT32 iconIndex, const char* description, const char* prefix);

// Undoes RegisterFileAssociation: deletes our ProgID and restores the
// saved previous handler (none saved: the extension's default value is
// removed). true at once when the type is not ours.
bool UnregisterFileAssociation(const char* extension, const char* prefix);

// Whether files of extension open with this process's executable.
bool IsFileAssociationOurs(const char* extension);

// Creates the registry key of the tone-file extension ".pnq" when missing;
// true when it exists.
bool EnsureToneFileKey();

// Percent-encodes (each byte as '%' and two upper-case hex digits) every
// byte below 0x21 or from 0x7F up, and each of " @ ; ? : + $ , < > # %.
void EscapeURLPath(ZtStringEx& text);

#endif  // ZTSHELLUTILS_H
