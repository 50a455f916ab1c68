# The Debian package: kaorvalis_<version>_amd64.deb with the program, the local platform, their
# manual pages, the documents Debian asks for and the configuration file as a conffile. Built by
# `./run package` (cpack in the build folder). The dependencies are what dpkg-shlibdeps finds in
# the binaries, plus adduser for the group the maintainer script makes.
include(GNUInstallDirs)

set(packaging_dir "${CMAKE_SOURCE_DIR}/packaging")
set(packaging_out "${CMAKE_BINARY_DIR}/packaging")

install(TARGETS kaorvalis orvalis-sandbox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT kaorvalis)

# Manual pages and the changelog go compressed, without a name or time stamp in the gzip header,
# so two builds of one source give the same bytes.
set(compressed)
foreach(source IN ITEMS kaorvalis.1 orvalis-sandbox.1 changelog)
    set(out "${packaging_out}/${source}.gz")
    add_custom_command(OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${packaging_out}"
        COMMAND gzip -9n -c "${packaging_dir}/${source}" > "${out}"
        DEPENDS "${packaging_dir}/${source}"
        VERBATIM)
    list(APPEND compressed "${out}")
endforeach()
add_custom_target(kaorvalis_package_files ALL DEPENDS ${compressed})

install(FILES "${packaging_out}/kaorvalis.1.gz" "${packaging_out}/orvalis-sandbox.1.gz"
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT kaorvalis)
install(FILES "${packaging_out}/changelog.gz" "${packaging_dir}/copyright" "${CMAKE_SOURCE_DIR}/README.md"
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/kaorvalis COMPONENT kaorvalis)
install(FILES "${packaging_dir}/kaorvalis.lintian-overrides"
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME kaorvalis COMPONENT kaorvalis)
# It holds the token: never readable by every user. postinst gives it the group kaorvalis.
install(FILES "${packaging_dir}/kaorvalis.conf" DESTINATION /etc/kaorvalis
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ COMPONENT kaorvalis)

configure_file("${packaging_dir}/conffiles" "${packaging_out}/control/conffiles" COPYONLY)
configure_file("${packaging_dir}/postinst" "${packaging_out}/control/postinst" COPYONLY)
configure_file("${packaging_dir}/postrm" "${packaging_out}/control/postrm" COPYONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kaorvalis)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "KaOrvalis maintainers <maintainers@kaorvalis.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send ERP card payments to the Orvalis payment platform")
set(CPACK_PACKAGE_DESCRIPTION
    "A shop's ERP records each card payment as a row of its movement table and\n"
    "starts kaorvalis for it. The program sends the movement to the Orvalis cloud\n"
    "payment platform as a payment order for the shop's POS terminal, consults it\n"
    "until it is authorised or cancelled, and writes the outcome back into the row.\n"
    "\n"
    "The package also holds orvalis-sandbox, a local stand-in for the platform for\n"
    "demonstrations, training and tests.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window is laid out for Tahoma and Courier New: wine's Tahoma and Liberation Mono (Courier
# New's metric twin) keep its captions and cells whole.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, fonts-liberation, fonts-wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${packaging_out}/control/conffiles" "${packaging_out}/control/postinst" "${packaging_out}/control/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/package")
include(CPack)
