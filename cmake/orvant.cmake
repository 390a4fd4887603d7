# Helpers shared by every subsystem's CMakeLists.txt.
#
# A subsystem folder holds its sources and, beside each, an optional <name>_test.cpp.
# orvant_library builds every non-test source of the folder (and of the sub-folders
# given) into one static library; orvant_tests builds every *_test.cpp into one test
# executable registered with CTest (as SHARDS entries, when given: see there).

# -Wrestrict is off: g++ 12 at -O3 reports overlaps inside std::string's own copies
# that cannot happen (a known false positive of that compiler).
# -Warray-bounds and -Wstringop-overflow/-overread are likewise off in optimised builds:
# at -O3 g++ 12 reports out-of-bounds copies inside std::vector's own range inserts.
# These are g++'s own; clang (the fuzzing build) knows none of them.
# Warnings are on in every build; they stop a build only where the project's own checks ask
# for it (ORVANT_WERROR: scripts/test, scripts/fuzz, scripts/test-tsan), never in a user's or a
# packager's build, where a newer compiler's new warning must not break the program.
option(ORVANT_WERROR "Treat compiler warnings as errors (the project's own checks)" OFF)
set(ORVANT_WARNINGS -Wall -Wextra)
if(ORVANT_WERROR)
    list(APPEND ORVANT_WARNINGS -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND ORVANT_WARNINGS -Wno-restrict
         $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds> $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow>
         $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overread>)
endif()

# Unity builds: with ORVANT_UNITY each library and test program compiles its sources in
# batches of ORVANT_UNITY_BATCH, one compiler run a batch, so that the headers they share are
# read and their templates instantiated once a batch instead of once a source. scripts/test
# and scripts/fuzz build so (it halves their CPU time from clean); it is off by default, as
# an edit of one source then recompiles its whole batch.
# The sources of a batch share their file-local names: two helpers of one name in anonymous
# namespaces of one target's sources no longer compile. Test files give such helpers names
# of their own; the library sources listed here keep theirs and are compiled alone.
option(ORVANT_UNITY "Compile the libraries and test programs in batches of sources" OFF)
set(ORVANT_UNITY_BATCH 8 CACHE STRING "Sources in one batch of a unity build")
set(ORVANT_UNITY_ALONE
    app/cstationapp.cpp app/gguithread.cpp
    app/dialogs/cimagelibrarydialog.cpp app/dialogs/cpreferencessheet.cpp app/dialogs/cremotecomputertree.cpp
    app/dialogs/cremotestationdetailsdialog.cpp app/dialogs/cremotestationsdialog.cpp app/dialogs/csignondialog.cpp
    app/dialogs/cuplinkaddressedit.cpp app/dialogs/cuserprivilegesdialog.cpp app/dialogs/cusersdialog.cpp
    app/screenwindows/cpopupscreendialog.cpp app/screenwindows/cscreenview.cpp
    app/screenwindows/gscreenbackbuffer.cpp app/screenwindows/screencontextmenu.cpp
    devices/family2/g2command.cpp devices/family2/g2objectvalue.cpp devices/family2/g2registersources.cpp devices/family2/g2serialdevice.cpp
    foundation/gstr_text.cpp foundation/gstream.cpp
    net/gremotedialog.cpp net/gremoterequests.cpp
    registers/gregisterdata.cpp registers/gregistersource.cpp registers/guservaluesource.cpp
    scl/gprocessorparameter.cpp scl/scldialogitems.cpp scl/scldialogwords.cpp scl/scldriverwords.cpp
    scl/sclprocessortask.cpp scl/sclprogramstatements.cpp scl/sclpromptstatements.cpp scl/sclregisterwords.cpp
    scl/sclthreadtask.cpp
    screens/ginddial.cpp screens/gindfont.cpp screens/gindgraph.cpp screens/gindmarker.cpp
    screens/gindregistertext.cpp screens/gindstyles.cpp screens/gscreenstream.cpp
    station/gobjectkind.cpp)

# The fuzzing build records no comparisons in these sources (clang's trace-cmp hooks; their
# coverage stays): the bookkeeping of reply matching and of the pattern search, and the
# reply elements and number fields they call at every start. With clang 14's libFuzzer a
# hook of a one- or two-byte comparison feeds only the value profile, which our runs leave
# off, and one of four or eight bytes the integers that mutations write into an input.
# These sources compare a reply's bytes one at a time, and otherwise positions, counts,
# pointers, keyword numbers, values already read from text and the sanitizers' own checks,
# none of which an input holds as such an integer; yet their hooks took over a third of the
# reply-matching target's time (fuzz/README.md). The pattern atoms and the foundation's
# readers of text keep theirs.
set(ORVANT_FUZZ_NO_COMPARE_HOOKS
    devices/family2/gmessagematch.cpp devices/family2/g2replypositions.cpp foundation/gregexsearch.cpp
    devices/family2/g2serialelement.cpp devices/family2/gnumberfield.cpp)

# Turns the unity build on for one target. g++ warns of a class with linkage that uses a type
# of an anonymous namespace only where that namespace is in an included file, as every source
# of a batch is: the warning is off for batches (a test fixture in an anonymous namespace).
function(orvant_unity target)
    if(NOT ORVANT_UNITY)
        return()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORVANT_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    foreach(f IN LISTS ORVANT_UNITY_ALONE)
        set_source_files_properties(${PROJECT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
endfunction()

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
    orvant_unity(${name})
    if(ORVANT_FUZZ)
        # A source with options of its own is compiled alone.
        foreach(f IN LISTS ORVANT_FUZZ_NO_COMPARE_HOOKS)
            set_source_files_properties(${PROJECT_SOURCE_DIR}/${f} PROPERTIES
                COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp SKIP_UNITY_BUILD_INCLUSION ON)
        endforeach()
    endif()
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

# The source folder, for a test or benchmark program that reads the project's own files
# (examples, corpora, resources): platform::sourceFolder. The one way such a program finds
# them, wherever it runs and however the compiler was handed its sources.
function(orvant_source_folder target)
    target_compile_definitions(${target} PRIVATE ORVANT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# A GoogleTest program's limit under ctest: past it ctest kills the program, naming no case.
# The program is told (platform::testWatch's ORVANT_TEST_RUN_LIMIT) to end that much
# earlier by itself, naming the case it is in; the margin is its time to say so and end.
set(ORVANT_TEST_END_MARGIN 30)
function(orvant_test_limit test seconds)
    math(EXPR run "${seconds} - ${ORVANT_TEST_END_MARGIN}")
    set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ORVANT_TEST_RUN_LIMIT=${run})
endfunction()

# Every test program refuses binds to the station server's well-known port and fails the test
# that asks for one (net/testguard/serverportguard.cpp): tests never take it from a station of
# the computer's own.
function(orvant_test_port_guard target)
    if(NOT TARGET orvant_test_port_guard)
        add_library(orvant_test_port_guard OBJECT ${PROJECT_SOURCE_DIR}/net/testguard/serverportguard.cpp)
        target_compile_options(orvant_test_port_guard PRIVATE ${ORVANT_WARNINGS})
        target_include_directories(orvant_test_port_guard PRIVATE ${PROJECT_SOURCE_DIR})
        target_link_libraries(orvant_test_port_guard PRIVATE GTest::gtest)
    endif()
    target_link_libraries(${target} PRIVATE orvant_test_port_guard ${CMAKE_DL_LIBS})
endfunction()

# SHARDS n registers the program as n entries, name_shard_1 to name_shard_n, each running
# every n-th case (cmake/testpart.sh): each has a time limit of its own, ctest runs them side
# by side, and a part that runs long is named with the case it was in (each case prints its
# name as it starts); name_parts checks that the parts together run every case once.
function(orvant_tests name)
    cmake_parse_arguments(ARG "" "SHARDS" "DIRS;LIBS" ${ARGN})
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
    orvant_source_folder(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock orvant_testmain)
    orvant_test_port_guard(${name})
    orvant_unity(${name})
    if(NOT ARG_SHARDS)
        add_test(NAME ${name} COMMAND ${name})
        orvant_test_limit(${name} 600)
        return()
    endif()
    foreach(shard RANGE 1 ${ARG_SHARDS})
        add_test(NAME ${name}_shard_${shard}
                 COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/testpart.sh $<TARGET_FILE:${name}> ${ARG_SHARDS} ${shard})
        orvant_test_limit(${name}_shard_${shard} 600)
    endforeach()
    # The parts together are the whole list, each case in one of them.
    add_test(NAME ${name}_parts
             COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/testpart.sh $<TARGET_FILE:${name}> ${ARG_SHARDS} --check)
    set_tests_properties(${name}_parts PROPERTIES TIMEOUT 120)
endfunction()
