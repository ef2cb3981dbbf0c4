# cmake -DSOURCE_DIR=<root> -DTABLE=<libraries.txt> -DALLOWED=<thread_crossings.txt> -P check_thread_crossings.cmake
# Counts raw QMetaObject::invokeMethod calls, string SIGNAL/SLOT connects and detached threads in
# the product code, and fails where a file has other counts than the list of allowed ones.
cmake_minimum_required(VERSION 3.16)

file(STRINGS "${TABLE}" _rows REGEX "^[a-z/]+:")
set(_folders)
foreach(_row IN LISTS _rows)
    string(REGEX MATCH "^([a-z/]+):" _ "${_row}")
    list(APPEND _folders "${CMAKE_MATCH_1}")
endforeach()

set(_kinds invokeMethod SIGNAL SLOT detach)
set(_pattern_invokeMethod "invokeMethod[ \t]*\\(")
set(_pattern_SIGNAL "SIGNAL[ \t]*\\(")
set(_pattern_SLOT "SLOT[ \t]*\\(")
set(_pattern_detach "\\.detach[ \t]*\\(")

set(_allowed_files)
file(STRINGS "${ALLOWED}" _allowed REGEX "^[a-z]")
foreach(_line IN LISTS _allowed)
    if(NOT _line MATCHES "^([^ ]+) ([A-Za-z]+) ([0-9]+):")
        message(FATAL_ERROR "Cannot read \"${_line}\" in ${ALLOWED}")
    endif()
    set("_allowed_${CMAKE_MATCH_1}_${CMAKE_MATCH_2}" ${CMAKE_MATCH_3})
    list(APPEND _allowed_files "${CMAKE_MATCH_1}")
endforeach()

set(_found)
set(_files)
foreach(_folder IN LISTS _folders)
    file(GLOB_RECURSE _more RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${_folder}/*.h" "${SOURCE_DIR}/${_folder}/*.cpp"
         "${SOURCE_DIR}/${_folder}/*.mm")
    list(APPEND _files ${_more})
endforeach()
list(REMOVE_DUPLICATES _files)
# The helper itself.
list(REMOVE_ITEM _files core/RunOnThread.h)

set(_wrong)
foreach(_file IN LISTS _files _allowed_files)
    foreach(_kind IN LISTS _kinds)
        set(_count 0)
        if(EXISTS "${SOURCE_DIR}/${_file}")
            file(STRINGS "${SOURCE_DIR}/${_file}" _hits REGEX "${_pattern_${_kind}}")
            foreach(_hit IN LISTS _hits)
                # A line may hold the call more than once.
                string(REGEX MATCHALL "${_pattern_${_kind}}" _each "${_hit}")
                list(LENGTH _each _n)
                math(EXPR _count "${_count} + ${_n}")
            endforeach()
        endif()
        set(_expected 0)
        if(DEFINED "_allowed_${_file}_${_kind}")
            set(_expected ${_allowed_${_file}_${_kind}})
        endif()
        if(NOT _count EQUAL _expected)
            list(APPEND _wrong "${_file}: ${_count} ${_kind}, ${_expected} allowed")
        endif()
    endforeach()
endforeach()
list(REMOVE_DUPLICATES _wrong)

list(LENGTH _wrong _n)
if(_n GREATER 0)
    list(JOIN _wrong "\n  " _text)
    message(FATAL_ERROR "Files whose raw thread crossings differ from the counts in ${ALLOWED}. That list "
                        "holds, per file and kind (invokeMethod, SIGNAL, SLOT, detach), how many raw "
                        "crossings the file keeps and why it cannot do without them. Cross through "
                        "core/RunOnThread.h or a typed queued connection instead; where a raw crossing is "
                        "the only way (a call by name into a library the file may not include, a D-Bus "
                        "slot, a thread left behind), add or correct the file's line there with the reason; "
                        "where a file now keeps fewer, lower or remove its line:\n  ${_text}")
endif()
list(LENGTH _files _checked)
message(STATUS "${_checked} files cross threads only the allowed ways")
