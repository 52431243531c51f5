; An installer that registers its application in the machine's register through VNAppRepo.dll,
; as Windows installers do, and an uninstaller that removes it again. Build it with
;   makensis -DVNAPPREPO_DLL=path/to/VNAppRepo.dll -DDEMO_EXE=path/to/demo.exe demo.nsi
; (-DOUTFILE=... names the installer). The library's calls are stdcall, which is what the
; System plug-in's "::" calls use.
Unicode true

!ifndef VNAPPREPO_DLL
  !error "give -DVNAPPREPO_DLL=path/to/VNAppRepo.dll"
!endif
!ifndef DEMO_EXE
  !error "give -DDEMO_EXE=path/to/demo.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "vnapprepo-demo-setup.exe"
!endif

!define PID "VNAppRepoDemo"
!define VERSION "1.0"
!define INFO_ROOM 1024 ; characters of the info string's buffer
; The system's own list of installed programs reads this key.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PID}"

Name "VNAppRepo Demo"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\VNAppRepo Demo"
RequestExecutionLevel admin
ShowInstDetails show

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=demo.exe" "${DEMO_EXE}"
  ; The application carries its copy of the library; the uninstaller calls it too.
  File "/oname=VNAppRepo.dll" "${VNAPPREPO_DLL}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The register's folders are the installer's to create: <Windows drive>\Varnolt\Common.
  StrCpy $0 "$WINDIR" 3
  CreateDirectory "$0Varnolt\Common"

  ; InstallAppToRepo takes the info string by the address of a pointer to it: $1 points at the
  ; text, $2 at a pointer that holds $1.
  System::Call '*(&w${INFO_ROOM} "Name=VNAppRepo Demo;Main=$INSTDIR\demo.exe")p .r1'
  System::Call '*(p r1)p .r2'
  System::Call '$INSTDIR\VNAppRepo.dll::InstallAppToRepo(w "${PID}", w "${VERSION}", w "$INSTDIR", p r2)i .r0'
  System::Free $2
  System::Free $1
  DetailPrint "InstallAppToRepo: $0"
  IntCmp $0 0 registered
    Abort "the application could not be registered ($0)"
  registered:

  ; Extension values: any name of letters, digits and "_", defined for every application.
  System::Call '$INSTDIR\VNAppRepo.dll::SetAppRepoExt(w "${PID}", w "Publisher", w "VNAppRepo developers")i .r0'
  DetailPrint "SetAppRepoExt: $0"
  IntCmp $0 0 extended
    Abort "the extension value could not be set ($0)"
  extended:

  ; The system's list of programs shows the application, and uninstalls it with this uninstaller.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "VNAppRepo Demo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "VNAppRepo developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ; "?u" unloads the library after the call, so that it can be deleted.
  System::Call '$INSTDIR\VNAppRepo.dll::DeleteAppRepo(w "${PID}")i .r0 ?u'
  DetailPrint "DeleteAppRepo: $0"
  ; 1: not registered (any more); anything else keeps the files, to try again.
  IntCmp $0 -1 0 removed removed
    Abort "the application could not be removed from the register ($0)"
  removed:
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\demo.exe"
  Delete "$INSTDIR\VNAppRepo.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
