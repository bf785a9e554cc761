# cpack -G DEB (run in the build folder) makes tallowmere-pro_VERSION_ARCH.deb.
# Its dependencies come from the binaries through dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tallowmere-pro)
set(CPACK_PACKAGE_VENDOR Kestrawn)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrawn <support@kestrawn.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop whois and network-intelligence client")
# CPack puts the summary first and indents these lines; an empty line parts
# paragraphs.
set(CPACK_PACKAGE_DESCRIPTION
"Tallowmere Pro looks up who holds a domain name, URL, e-mail address,
IPv4 address or network, AS number or registry handle. It chooses the
whois server itself, follows referrals and shows every answer formatted,
raw and in a log, beside a synopsis of the host's DNS names, routing,
location and network holder.

The package also holds tallowmere-whois, the same engine on the command
line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The current Public Suffix List, read at run time (libpsl has a built-in copy).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS publicsuffix)
# Opened at run time (net/curllibrary.cpp, core/idnames.cpp,
# core/registrablename.cpp, engine/xmllibrary.cpp), so dpkg-shlibdeps cannot
# see them; libcurl 7.87 for CURLOPT_QUICK_EXIT.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.87.0), libidn2-0, libpsl5, libxml2")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
if(TALLOWMERE_SITE_URL)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TALLOWMERE_SITE_URL})
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
