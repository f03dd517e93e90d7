; The Windows installer: both programs, the owners' guide and the licence texts of
; what is linked in, a start menu entry for the wizard, an uninstaller and its entry in the
; system's list of programs. Built on Linux with makensis from a staged folder:
;   makensis -DSTAGE=<folder> -DVERSION=<x.y.z> -DOUTFILE=<setup.exe> TVX_BootLoader.nsi
; 64-bit, as the programs are: wine64 and 64-bit Windows run it, a 32-bit system cannot.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "MUI2.nsh"

!define PRODUCT "TVX_BootLoader"
!define TITLE "Travonix Aktualisierungsprogramm"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${TITLE}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "Software\kromt\${PRODUCT}" "InstallDir"
RequestExecutionLevel admin

!define MUI_ICON "${STAGE}\program.ico"
!define MUI_UNICON "${STAGE}\program.ico"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\licences\TVX_BootLoader.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\TVX_BootLoader.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_GERMAN} "ProductName" "${TITLE}"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileDescription" "${TITLE} (Installation)"
VIAddVersionKey /LANG=${LANG_GERMAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_GERMAN} "LegalCopyright" "2026 The TVX_BootLoader developers"

; The start menu entry is every user's, as the programs are.
Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Programme"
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
  WriteRegStr HKLM "Software\kromt\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\TVX_BootLoader.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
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
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\kromt\${PRODUCT}"
  DeleteRegKey /ifempty HKLM "Software\kromt"
SectionEnd
