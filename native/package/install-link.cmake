# Runs at install time, where CMAKE_INSTALL_PREFIX is the prefix being installed to.

# Makes LINK a symbolic link to TARGET (both absolute or relative to the prefix): relative when
# TARGET lies inside the prefix, so that the tree can be moved or staged under DESTDIR, and
# absolute when it lies outside.
function(lumiplot_install_link link target)
    cmake_path(ABSOLUTE_PATH link BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
    cmake_path(ABSOLUTE_PATH target BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
    cmake_path(GET link PARENT_PATH directory)
    cmake_path(IS_PREFIX CMAKE_INSTALL_PREFIX "${target}" NORMALIZE inside_prefix)
    set(value "${target}")
    if(inside_prefix)
        file(RELATIVE_PATH value "${directory}" "${target}")
    endif()
    set(staged "$ENV{DESTDIR}${link}")
    message(STATUS "Installing: ${staged} -> ${value}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${directory}")
    file(REMOVE "${staged}")
    file(CREATE_LINK "${value}" "${staged}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
    set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
