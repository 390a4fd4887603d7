# Helpers shared by every subsystem's CMakeLists.txt.
#
# A subsystem folder holds its sources and, beside each, an optional <name>_test.cpp.
# orvant_library builds every non-test source of the folder (and of the sub-folders
# given) into one static library; orvant_tests builds every *_test.cpp into one test
# executable registered with CTest.

# -Wrestrict is off: g++ 12 at -O3 reports overlaps inside std::string's own copies
# that cannot happen (a known false positive of that compiler).
# -Warray-bounds and -Wstringop-overflow/-overread are likewise off in optimised builds:
# at -O3 g++ 12 reports out-of-bounds copies inside std::vector's own range inserts.
# These are g++'s own; clang (the fuzzing build) knows none of them.
set(ORVANT_WARNINGS -Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ORVANT_WARNINGS -Wno-restrict
         $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds> $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow>
         $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overread>)
endif()

function(orvant_library name)
    cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
    set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(d IN LISTS ARG_DIRS)
        list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    endforeach()
    set(sources "")
    foreach(d IN LISTS dirs)
        file(GLOB found CONFIGURE_DEPENDS ${d}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
    if(NOT sources)
        # A folder whose first sources are still to come: its users link it already.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_LIBS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${ORVANT_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# Generates a header at build time: cmake -P <script> reads <input> and writes <output>
# (written only when its text changes); the header becomes a source of <target>.
function(orvant_generated_header target script input output)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -P ${script}
        DEPENDS ${input} ${script}
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()

function(orvant_tests name)
    cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
    set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(d IN LISTS ARG_DIRS)
        list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${d})
    endforeach()
    set(sources "")
    foreach(d IN LISTS dirs)
        file(GLOB found CONFIGURE_DEPENDS ${d}/*_test.cpp)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_compile_options(${name} PRIVATE ${ORVANT_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
