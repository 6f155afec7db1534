# Installs the build into a scratch prefix and checks that the installed pieces find each other:
# the guide where the binary looks for it, the menu entry's command and icon, the metainfo's
# launchable. Run by CTest:
#   cmake -DBUILD=... -DPREFIX=... -DAPP_ID=... -DDATA_FROM_BIN=... -P check-install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
    OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()

set(problems)
macro(expect path what)
    if(NOT EXISTS ${path})
        list(APPEND problems "${what}: ${path} is missing")
    endif()
endmacro()

# The binary and its guide, at the place the binary computes from its own folder.
expect(${PREFIX}/bin/tolchat "the program")
expect(${PREFIX}/bin/${DATA_FROM_BIN}/Readme.rtf "the guide")
expect(${PREFIX}/share/man/man1/tolchat.1.gz "the manual page")

set(desktop ${PREFIX}/share/applications/${APP_ID}.desktop)
expect(${desktop} "the menu entry")
if(EXISTS ${desktop})
    file(STRINGS ${desktop} exec REGEX "^Exec=")
    string(REGEX REPLACE "^Exec=([^ ]*).*" "\\1" command "${exec}")
    expect(${PREFIX}/bin/${command} "the menu entry's command")
    file(STRINGS ${desktop} icon REGEX "^Icon=")
    string(REGEX REPLACE "^Icon=" "" icon "${icon}")
    expect(${PREFIX}/share/icons/hicolor/scalable/apps/${icon}.svg "the scalable icon")
    foreach(size 16 22 24 32 48 64 128 256)
        expect(${PREFIX}/share/icons/hicolor/${size}x${size}/apps/${icon}.png
            "the ${size} pixel icon")
    endforeach()
endif()

set(metainfo ${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml)
expect(${metainfo} "the metainfo")
if(EXISTS ${metainfo})
    file(READ ${metainfo} xml)
    if(NOT xml MATCHES "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>")
        list(APPEND problems "the metainfo does not launch ${APP_ID}.desktop")
    endif()
    if(NOT xml MATCHES "<id>${APP_ID}</id>")
        list(APPEND problems "the metainfo's id is not ${APP_ID}")
    endif()
endif()

file(REMOVE_RECURSE ${PREFIX})
if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "installed files do not fit together:\n  ${text}")
endif()
