; The KaOrvalis installer for 64-bit Windows 10 and 11 (makensis from Debian's nsis).
;   makensis -DVERSION=1.25.8.1 -DEXE=<kaorvalis.exe> -DCONF=<kaorvalis.conf> -DREADME=<README.md>
;            -DOUTFILE=<setup.exe> kaorvalis.nsi
; Installs the program under Program Files\KaOrvalis and registers its uninstaller. The
; configuration file, %ProgramData%\KaOrvalis\kaorvalis.conf, is written on the first install only,
; readable by Users and writable by Administrators and SYSTEM alone (it holds the shop's token);
; an upgrade and an uninstall leave it as the shop set it.

; A 64-bit installer for a 64-bit program: it runs where the program runs, wine64 included.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
Name "KaOrvalis"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KaOrvalis"
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "KaOrvalis"
VIAddVersionKey "CompanyName" "KaOrvalis"
VIAddVersionKey "FileDescription" "KaOrvalis installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "KaOrvalis"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KaOrvalis"
; Protected DACL: Administrators (BA) and SYSTEM (SY) full control, Users (BU) read.
!define CONF_SDDL "D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;BU)"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "KaOrvalis"
    SetOutPath "$INSTDIR"
    File "/oname=kaorvalis.exe" "${EXE}"
    File "/oname=README.md" "${README}"
    File "/oname=kaorvalis.conf.example" "${CONF}"

    CreateDirectory "$APPDATA\KaOrvalis"
    IfFileExists "$APPDATA\KaOrvalis\kaorvalis.conf" conf_kept
        SetOutPath "$APPDATA\KaOrvalis"
        File "/oname=kaorvalis.conf" "${CONF}"
        System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${CONF_SDDL}", i 1, *p .r0, p 0) i .r1'
        StrCmp $1 0 conf_failed
        ; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
        System::Call 'advapi32::SetFileSecurityW(w "$APPDATA\KaOrvalis\kaorvalis.conf", i 0x80000004, p r0) i .r1'
        System::Call 'kernel32::LocalFree(p r0)'
        StrCmp $1 0 conf_failed conf_kept
    conf_failed:
        ; A token file others may read is worse than none: the program refuses it anyway.
        Delete "$APPDATA\KaOrvalis\kaorvalis.conf"
        Abort "The access list of $APPDATA\KaOrvalis\kaorvalis.conf could not be set."
    conf_kept:

    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "KaOrvalis"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "KaOrvalis"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kaorvalis.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    Delete "$INSTDIR\kaorvalis.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\kaorvalis.conf.example"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ; The configuration and the shop's token stay for a later install.
SectionEnd
