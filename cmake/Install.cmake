# Installing as a Linux desktop program: data, desktop entry, icons, AppStream
# metadata, manual pages, bash completion, the user guide; then the Debian
# package (cmake/Packaging.cmake) and the install tests.

# Folders 0755 whatever the builder's umask (the Debian package needs that).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One application id everywhere: desktop entry, icons, metadata, Wayland app id.
set(TALLOWMERE_APP_ID "org.kestrawn.TallowmerePro")
set(TALLOWMERE_MAP_URL "https://www.openstreetmap.org/?mlat={lat}&mlon={lon}#map=12/{lat}/{lon}" CACHE STRING
    "Map link template; {host}, {address}, {lat} and {lon} are filled in percent-encoded")
set(TALLOWMERE_SCREENSHOTS_URL "" CACHE STRING
    "Where docs/screenshot-*.png are published, for the AppStream metadata (default: SITE/screenshots)")
set(TALLOWMERE_RELEASE_DATE "2026-12-16")

set(TALLOWMERE_DATA_DESTINATION ${CMAKE_INSTALL_DATADIR}/tallowmere-pro)
set(TALLOWMERE_FULL_DATADIR ${CMAKE_INSTALL_FULL_DATADIR}/tallowmere-pro)
file(RELATIVE_PATH TALLOWMERE_DATADIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${TALLOWMERE_FULL_DATADIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/installsettings.h.in
               ${CMAKE_BINARY_DIR}/src/generated/installsettings.h @ONLY)

set(dist ${CMAKE_SOURCE_DIR}/dist)
set(gen ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${gen})

# Data: the whole data/ tree (servers list, and whatever ships beside it).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/ DESTINATION ${TALLOWMERE_DATA_DESTINATION})

# User guide, Markdown to HTML at build time (Debian: python3-markdown). The
# build tree keeps it beside the executable, where the program looks first.
find_program(MARKDOWN_PY markdown_py REQUIRED)
set(guide_html ${CMAKE_BINARY_DIR}/src/help/user-guide.html)
add_custom_command(OUTPUT ${guide_html}
    COMMAND ${CMAKE_COMMAND} -DMARKDOWN_PY=${MARKDOWN_PY} -DINPUT=${CMAKE_SOURCE_DIR}/docs/user-guide.md
            -DOUTPUT=${guide_html} -DTITLE=Tallowmere\ Pro\ user\ guide -P ${CMAKE_CURRENT_LIST_DIR}/MarkdownPage.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/user-guide.md ${CMAKE_CURRENT_LIST_DIR}/MarkdownPage.cmake
    COMMENT "User guide to HTML")
add_custom_target(user-guide ALL DEPENDS ${guide_html})
foreach(test tst_startup tst_mainwindow) # their Help tests open the built guide
  if(TARGET ${test})
    add_dependencies(${test} user-guide)
  endif()
endforeach()
install(FILES ${guide_html} DESTINATION ${TALLOWMERE_DATA_DESTINATION}/help)

# Desktop entry and AppStream metadata.
if(TALLOWMERE_SCREENSHOTS_URL)
  set(screenshots_url ${TALLOWMERE_SCREENSHOTS_URL})
elseif(TALLOWMERE_SITE_URL)
  set(screenshots_url ${TALLOWMERE_SITE_URL}/screenshots)
else()
  set(screenshots_url "https://www.tallowmere.example/screenshots")
endif()
if(TALLOWMERE_SITE_URL)
  set(TALLOWMERE_HOMEPAGE_XML "<url type=\"homepage\">${TALLOWMERE_SITE_URL}</url>")
else()
  set(TALLOWMERE_HOMEPAGE_XML "")
endif()
set(TALLOWMERE_SCREENSHOTS_BASE ${screenshots_url})
configure_file(${dist}/tallowmere-pro.desktop.in ${gen}/${TALLOWMERE_APP_ID}.desktop @ONLY)
configure_file(${dist}/tallowmere-pro.metainfo.xml.in ${gen}/${TALLOWMERE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${gen}/${TALLOWMERE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${gen}/${TALLOWMERE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Icons, rendered by tools/make-icons.sh from the window icon's SVG.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${dist}/icons/${size}.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${TALLOWMERE_APP_ID}.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/tools/icons/tallowmereMainIcon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TALLOWMERE_APP_ID}.svg)

# Manual pages, compressed as Debian keeps them.
set(man_pages)
foreach(page tallowmere-whois tallowmere-pro)
  configure_file(${dist}/man/${page}.1.in ${gen}/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${gen}/${page}.1.gz
      COMMAND gzip -9nc ${gen}/${page}.1 > ${gen}/${page}.1.gz
      DEPENDS ${gen}/${page}.1 ${dist}/man/${page}.1.in)
  list(APPEND man_pages ${gen}/${page}.1.gz)
endforeach()
add_custom_target(man-pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${dist}/bash-completion/tallowmere-whois DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# Copyright and change log where Debian expects them.
add_custom_command(OUTPUT ${gen}/changelog.gz
    COMMAND gzip -9nc ${dist}/changelog > ${gen}/changelog.gz
    DEPENDS ${dist}/changelog)
add_custom_target(changelog ALL DEPENDS ${gen}/changelog.gz)
install(FILES ${dist}/copyright ${gen}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tallowmere-pro)

include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)

if(TALLOWMERE_BUILD_TESTS)
  # Installs into a temporary prefix and checks what a desktop and man(1) see.
  add_test(NAME install_layout
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/install-test.sh ${CMAKE_BINARY_DIR} ${TALLOWMERE_APP_ID})
  set_tests_properties(install_layout PROPERTIES LABELS e2e TIMEOUT 300)
  # The Debian package: every installed file in it, lintian without errors.
  add_test(NAME debian_package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/package-test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(debian_package PROPERTIES LABELS "e2e;package" TIMEOUT 900)
endif()

if(TALLOWMERE_BUILD_TESTS)
  # Loopback servers for tools/make-screenshots.sh; built only on demand.
  add_executable(screenshot-fixtures EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tools/screenshots/fixtures.cpp)
  target_link_libraries(screenshot-fixtures PRIVATE tallowmere_testsupport)
endif()
