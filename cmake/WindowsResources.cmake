# The resources of the Windows program and library, compiled by MinGW-w64's windres: version
# information from the project's version, and for the program its manifest and icon.

# kvx_windows_resources(TARGET FILE_NAME name DESCRIPTION text FILE_TYPE VFT_APP|VFT_DLL
#                       [MANIFEST file] [ICON file])
# Writes TARGET's resource script into the build folder and adds it to TARGET. MANIFEST
# becomes resource 1 of type RT_MANIFEST, the one Windows reads when it starts a program;
# ICON becomes the program's icon, the first icon resource, which Explorer and the
# framework's windows show.
function(kvx_windows_resources target)
    cmake_parse_arguments(ARG "" "FILE_NAME;DESCRIPTION;FILE_TYPE;MANIFEST;ICON" "" ${ARGN})
    set(numbers "${CMAKE_PROJECT_VERSION_MAJOR},${CMAKE_PROJECT_VERSION_MINOR},${CMAKE_PROJECT_VERSION_PATCH},${CMAKE_PROJECT_VERSION_TWEAK}")
    get_filename_component(internal_name "${ARG_FILE_NAME}" NAME_WE)

    set(script "#include <winver.h>\n\n")
    set(depends)
    if(ARG_MANIFEST)
        string(APPEND script "1 24 \"${ARG_MANIFEST}\"\n")
        list(APPEND depends "${ARG_MANIFEST}")
    endif()
    if(ARG_ICON)
        string(APPEND script "1 ICON \"${ARG_ICON}\"\n")
        list(APPEND depends "${ARG_ICON}")
    endif()
    string(APPEND script "
1 VERSIONINFO
FILEVERSION ${numbers}
PRODUCTVERSION ${numbers}
FILEFLAGSMASK VS_FFI_FILEFLAGSMASK
FILEFLAGS 0
FILEOS VOS_NT_WINDOWS32
FILETYPE ${ARG_FILE_TYPE}
FILESUBTYPE 0
BEGIN
    BLOCK \"StringFileInfo\"
    BEGIN
        BLOCK \"040904B0\"
        BEGIN
            VALUE \"ProductName\", \"KVX-70 Updater\"
            VALUE \"ProductVersion\", \"${CMAKE_PROJECT_VERSION}\"
            VALUE \"FileDescription\", \"${ARG_DESCRIPTION}\"
            VALUE \"FileVersion\", \"${CMAKE_PROJECT_VERSION}\"
            VALUE \"InternalName\", \"${internal_name}\"
            VALUE \"OriginalFilename\", \"${ARG_FILE_NAME}\"
            VALUE \"LegalCopyright\", \"Free software under the GNU General Public License, version 3 or later (GPL-3.0-or-later)\"
        END
    END
    BLOCK \"VarFileInfo\"
    BEGIN
        VALUE \"Translation\", 0x409, 1200
    END
END
")
    set(rc_file "${CMAKE_CURRENT_BINARY_DIR}/${internal_name}.rc")
    file(CONFIGURE OUTPUT "${rc_file}" CONTENT "${script}" @ONLY)
    target_sources(${target} PRIVATE "${rc_file}")
    # windres reads the files the script names; the build does not see them unless told.
    set_source_files_properties("${rc_file}" PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()
