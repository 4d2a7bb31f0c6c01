; The Windows installer of Velmora Sync, built by scripts/package-windows with makensis:
;   makensis -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> -DVERSION=1.2.0 windows-installer.nsi
; Per user (no administrator): the program goes to the user's own programs folder, the Start
; Menu entry and the start at sign-in to the user's own, the uninstaller to Apps & features
; under the user's key. The user's data (%APPDATA%\Velmora Sync: the layout, the log, the web
; view's data) is theirs and stays when the program goes. /S installs and uninstalls silently.
Unicode true
; Debian's makensis makes 32-bit installers by default; a 64-bit program gets a 64-bit setup.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Velmora Sync"
!define PUBLISHER "Velmora"
!define EXE "velmora-sync.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.velmora.sync"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The runtime's client id, under which its installer records its version ("pv").
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_LINK "https://go.microsoft.com/fwlink/p/?LinkId=2124703"

; A running program is asked to quit (as the tray's "Quit" does), then its file is removed
; once the process has let go of it (ten seconds at most).
!macro END_RUNNING_PROGRAM
  IfFileExists "$INSTDIR\${EXE}" 0 +2
    ExecWait '"$INSTDIR\${EXE}" --quit'
  StrCpy $R1 0
  ${DoWhile} ${FileExists} "$INSTDIR\${EXE}"
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    ${If} ${Errors}
      IntOp $R1 $R1 + 1
      ${If} $R1 > 50
        ${ExitDo}
      ${EndIf}
      Sleep 200
    ${EndIf}
  ${Loop}
!macroend

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${STAGE}\icon.ico"
!define MUI_UNICON "${STAGE}\icon.ico"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "${PRODUCT}" SectionProgram
  SectionIn RO
  ; A running copy (an update) lets go of its files first.
  !insertmacro END_RUNNING_PROGRAM
  SetOutPath "$INSTDIR"
  File "${STAGE}\${EXE}"
  File "${STAGE}\WebView2Loader.dll"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\WebView2-LICENSE.txt"
  File "${STAGE}\WebView2-NOTICE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start ${PRODUCT} when I sign in" SectionAutostart
  ; In the tray, without the window, as the start at login does on Linux.
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${EXE}" --autostart'
SectionEnd

Section "-runtime"
  ; The configuration window needs the WebView2 Runtime; the pad's keys do not.
  Call RuntimeInstalled
  Pop $0
  ${If} $0 == 0
    MessageBox MB_YESNO|MB_ICONINFORMATION "The configuration window of ${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. The pad's keys work without it.$\n$\nOpen Microsoft's download page now?$\n${RUNTIME_LINK}" /SD IDNO IDNO +2
      ExecShell "open" "${RUNTIME_LINK}"
  ${EndIf}
SectionEnd

; Pushes 1 when a runtime recorded its version for the machine or for this user, else 0.
Function RuntimeInstalled
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    ReadRegStr $1 HKLM "SOFTWARE\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    ReadRegStr $1 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${EndIf}
  ${If} $1 == ""
  ${OrIf} $1 == "0.0.0.0"
    Push 0
  ${Else}
    Push 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  !insertmacro END_RUNNING_PROGRAM
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\WebView2-LICENSE.txt"
  Delete "$INSTDIR\WebView2-NOTICE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; %APPDATA%\${PRODUCT} is the user's: the layout, the log and the web view's data stay.
SectionEnd
