# Include paths that follow links: a target finds "store/..." only when it links zelvo_store
# (directly or through a PUBLIC link), so the compiler holds the direction, not only a check.

# zelvo_folder_include(<target> <PUBLIC|PRIVATE>): gives <target> the include directory that holds
# its own source folder alone, under the folder's path (ui/chat: <build>/include/ui_chat/ui/chat,
# a link to the source folder).
function(zelvo_folder_include target scope)
    file(RELATIVE_PATH _folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    string(REPLACE "/" "_" _name "${_folder}")
    set(_root "${PROJECT_BINARY_DIR}/include/${_name}")
    get_filename_component(_parent "${_root}/${_folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${_parent}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${_root}/${_folder}" SYMBOLIC)
    target_include_directories(${target} ${scope} "${_root}")
endfunction()

# zelvo_library(<name> <sources...>): one static library per folder, exporting that folder alone.
function(zelvo_library name)
    add_library(${name} STATIC ${ARGN})
    target_compile_options(${name} PRIVATE ${ZELVO_WARNINGS})
    zelvo_folder_include(${name} PUBLIC)
endfunction()
