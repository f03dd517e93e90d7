; The Windows installer: both programs, the owners' guide and the licence texts of what is
; linked in, start menu entries, an uninstaller and its entry in the list of programs; for the
; user who installs it, without administrator rights: nothing the programs do needs them (the
; stations are HID devices that need no driver; settings and reports are the user's). Built on
; Linux with makensis from a staged folder:
;   makensis -DSTAGE=<folder> -DVERSION=<x.y.z> -DFIRMWARE=<1.0A> -DOUTFILE=<setup.exe> \
;     TVX_BootLoader.nsi
; (the staged folder holds what is installed, program.ico and finish.bmp).
; With -DSIGN=<command> the uninstaller and the installer are signed by "<command> <file>"
; (scripts/package-windows.sh).
; With -DLAYOUT_CHECK=<folder of tvx_installer_layout.dll> each page reports how its texts fit
; and goes on by itself (tests/packaging/check-windows-installer.sh).
; 64-bit, as the programs are: wine64 and 64-bit Windows run it, a 32-bit system cannot.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "TVX_BootLoader"
!define TITLE "Travonix Aktualisierungsprogramm"
!define PUBLISHER "kromt"
!define SETTINGS_KEY "Software\${PUBLISHER}\${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${TITLE}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${SETTINGS_KEY}" "InstallDir"
RequestExecutionLevel user
; Drawn at the screen's density, its texts measured there, on Windows 7 to 11.
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
ManifestSupportedOS all
; No line naming the tool that made the installer.
BrandingText " "
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
  !finalize '${SIGN} "%1"' = 0
!endif

!ifdef LAYOUT_CHECK
  !addplugindir /amd64-unicode "${LAYOUT_CHECK}"
  !macro LAYOUT_PAGE function
    !define MUI_PAGE_CUSTOMFUNCTION_SHOW ${function}
  !macroend
  ; The pages of the work stay until they are measured.
  !define MUI_FINISHPAGE_NOAUTOCLOSE
  !define MUI_UNFINISHPAGE_NOAUTOCLOSE
!else
  !macro LAYOUT_PAGE function
  !macroend
!endif

!define MUI_ICON "${STAGE}\program.ico"
!define MUI_UNICON "${STAGE}\program.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${STAGE}\finish.bmp"
; No licence to accept: the programs' terms are their owner's, and the licence texts of what is
; linked into them are installed beside them.
!insertmacro LAYOUT_PAGE Layout_Directory
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro LAYOUT_PAGE Layout_Files
!insertmacro MUI_PAGE_INSTFILES
; The finish page's own title is longer than its room at some densities.
!define MUI_FINISHPAGE_TITLE "Installation abgeschlossen"
!define MUI_FINISHPAGE_TITLE_3LINES
!define MUI_FINISHPAGE_RUN "$INSTDIR\TVX_BootLoader.exe"
!insertmacro LAYOUT_PAGE Layout_Finish
!insertmacro MUI_PAGE_FINISH
!insertmacro LAYOUT_PAGE un.Layout_Confirm
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro LAYOUT_PAGE un.Layout_Files
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "${TITLE}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "${TITLE} (Installation)"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" \
    "© 2026 The TVX_BootLoader developers. Alle Rechte vorbehalten."
VIAddVersionKey /LANG=${LANG_GERMAN} "Comments" "Mitgebrachte Firmware ${FIRMWARE}"

!ifdef LAYOUT_CHECK
Function Layout_Directory
  tvx_installer_layout::Report "Verzeichnis"
FunctionEnd
Function Layout_Files
  tvx_installer_layout::Report "Installation"
FunctionEnd
Function Layout_Finish
  ; Finished without starting the wizard.
  SendMessage $mui.FinishPage.Run ${BM_SETCHECK} ${BST_UNCHECKED} 0
  tvx_installer_layout::Report "Abschluss"
FunctionEnd
Function un.Layout_Confirm
  tvx_installer_layout::Report "Deinstallation bestätigen"
FunctionEnd
Function un.Layout_Files
  tvx_installer_layout::Report "Deinstallation"
FunctionEnd
!endif

; The programs, the start menu entries and the entry in the list of programs are the user's.
Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Programme"
  ; An installed version, older or not, is uninstalled first by its own uninstaller, so that
  ; nothing it had and this one has not stays behind; the owner's reports, backups and
  ; settings are not among what it removes.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${STAGE}\TVX_BootLoader.exe"
  File "${STAGE}\tvxboot.exe"
  File "${STAGE}\Anleitung.txt"
  SetOutPath "$INSTDIR\licences"
  File "${STAGE}\licences\*.txt"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${TITLE}.lnk" "$INSTDIR\TVX_BootLoader.exe" "" \
      "$INSTDIR\TVX_BootLoader.exe" 0
  CreateShortCut "$SMPROGRAMS\${TITLE} - Anleitung.lnk" "$INSTDIR\Anleitung.txt"
  WriteRegStr HKCU "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TVX_BootLoader.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the list of programs shows it.
  SectionGetSize 0 $1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${TITLE}.lnk"
  Delete "$SMPROGRAMS\${TITLE} - Anleitung.lnk"
  Delete "$INSTDIR\TVX_BootLoader.exe"
  Delete "$INSTDIR\tvxboot.exe"
  Delete "$INSTDIR\Anleitung.txt"
  Delete "$INSTDIR\licences\*.txt"
  RMDir "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  ; Only what was installed: a folder the user keeps files in stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The wizard's place and usage count (Forms\MainForm) are the user's and stay.
  DeleteRegValue HKCU "${SETTINGS_KEY}" "InstallDir"
  DeleteRegKey /ifempty HKCU "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKCU "Software\${PUBLISHER}"
SectionEnd
