# Shared helpers for the project's targets.

# Warnings every target of ours is built with.
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
endfunction()

# vantrel_unoptimised_in_debug(<targets...>)
#
# In the debug builds (the sanitizer runs) the named targets are compiled unoptimised: they do no
# work per pixel or per byte of a page, and -O0 takes a sanitizer build of them some 40% to 70% less
# processor time (the Beast and Qt templates above all). The release build optimises them as usual.
function(vantrel_unoptimised_in_debug)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
    endif()
  endforeach()
endfunction()

# vantrel_shipped_program(<targets...>)
#
# The programs the package installs are position-independent in every build. The sanitizer build
# links the others (test programs, tools) position-dependent (-no-pie in its preset): a test
# program then starts without relocating its data, some three million addresses under the
# sanitizers, which halves the start of each of the suite's processes.
function(vantrel_shipped_program)
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE -pie)
  endforeach()
endfunction()

# vantrel_include_root(<target> <folder>)
#
# Puts <folder>'s headers, and only them, on the include path of <target> and of
# everything that links it, as "<folder name>/Header.h": the include directory is a
# folder of the build holding one link to <folder>.
function(vantrel_include_root target folder)
  get_filename_component(leaf ${folder} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${leaf})
  if(NOT IS_SYMLINK ${root}/${leaf})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${folder} ${root}/${leaf} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Every test has a time limit (seconds). A folder may set its own with
# vantrel_test_folder(... TIMEOUT <unit> INTEGRATION_TIMEOUT <integration>).
set(VANTREL_UNIT_TIMEOUT 60)
set(VANTREL_INTEGRATION_TIMEOUT 300)
set(VANTREL_UI_TIMEOUT 120)
# The plain runs of the fuzz targets take up to a minute under the sanitizers on a busy machine.
set(VANTREL_FUZZ_TIMEOUT 600)
# How long `scripts/test.sh -L fuzz` runs each libFuzzer target (seconds).
set(VANTREL_FUZZ_SECONDS 20 CACHE STRING "Seconds of each fuzz target's run under ctest -L fuzz")

# The fuzz build (clang): every library of ours is compiled with libFuzzer's coverage
# feedback and the address and undefined-behaviour sanitizers, so the fuzzer sees and
# checks the code under test and not only the harness; only the targets link libFuzzer.
if(VANTREL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vantrel_test_folder(<name> LIBS <libs...> [RESOURCE_LOCK <lock>]
#                     [TIMEOUT <s>] [INTEGRATION_TIMEOUT <s>] [UI_TIMEOUT <s>]
#                     [OPTIMISED <files...>])
#
# Builds the tests of one folder. Files are sorted by their name:
#   *IntegrationTests.cpp  -> <name>IntegrationTests, label "integration" (real peers)
#   *UiTests.cpp           -> <name>UiTests, label "ui" (offscreen widgets)
#   *Tests.cpp (the rest)  -> <name>Tests, label "unit"
# Every test binary gets VANTREL_SOURCE_DIR and VANTREL_TEST_DATA (the folder's
# `data` subfolder) as compile definitions. With RESOURCE_LOCK, the folder's
# integration tests never run at the same time as other tests holding that lock
# (for example those that use a fixed port). Each test gets the time limit of its
# kind (VANTREL_*_TIMEOUT above) unless the folder gives its own. A unity build compiles
# a program's files together in batches: each file's own helpers need names of their own.
function(vantrel_test_folder name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK;TIMEOUT;INTEGRATION_TIMEOUT;UI_TIMEOUT" "LIBS;OPTIMISED" ${ARGN})
  set(timeout_unit ${VANTREL_UNIT_TIMEOUT})
  set(timeout_integration ${VANTREL_INTEGRATION_TIMEOUT})
  set(timeout_ui ${VANTREL_UI_TIMEOUT})
  if(ARG_TIMEOUT)
    set(timeout_unit ${ARG_TIMEOUT})
  endif()
  if(ARG_INTEGRATION_TIMEOUT)
    set(timeout_integration ${ARG_INTEGRATION_TIMEOUT})
  endif()
  if(ARG_UI_TIMEOUT)
    set(timeout_ui ${ARG_UI_TIMEOUT})
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  # The test files are compiled unoptimised, which takes a sanitizer build of them some 40% less
  # processor time; the code they test keeps the build's level. The files named OPTIMISED, whose
  # tests work through whole pages themselves, are optimised (-O1) and read the headers themselves:
  # the shared precompiled headers are unoptimised.
  if(ARG_OPTIMISED)
    list(TRANSFORM ARG_OPTIMISED PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_source_files_properties(${ARG_OPTIMISED} PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)
  endif()
  set(integration "")
  set(ui "")
  set(unit "")
  foreach(f IN LISTS all)
    if(f MATCHES "IntegrationTests\\.cpp$")
      list(APPEND integration ${f})
    elseif(f MATCHES "UiTests\\.cpp$")
      list(APPEND ui ${f})
    else()
      list(APPEND unit ${f})
    endif()
  endforeach()
  foreach(kind unit integration ui)
    if(NOT ${kind})
      continue()
    endif()
    if(kind STREQUAL "unit")
      set(exe ${name}Tests)
    elseif(kind STREQUAL "integration")
      set(exe ${name}IntegrationTests)
    else()
      set(exe ${name}UiTests)
    endif()
    add_executable(${exe} ${${kind}})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VANTREL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # -Wno-subobject-linkage: compiled in batches, a test's fixture in its file's anonymous namespace
    # looks to GCC like one declared in a header.
    target_compile_options(${exe} PRIVATE -O0 $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    vantrel_warnings(${exe})
    set_property(GLOBAL APPEND PROPERTY VANTREL_TEST_PROGRAMS ${exe})
    set(lock "")
    if(kind STREQUAL "integration" AND ARG_RESOURCE_LOCK)
      set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    # Tests never reach the machine's real network interfaces (see Discovery/NetInterfaces.h).
    gtest_discover_tests(${exe}
      PROPERTIES LABELS ${kind} TIMEOUT ${timeout_${kind}} ${lock} ENVIRONMENT VANTREL_NO_REAL_NETWORK=1
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# vantrel_test_precompiled_headers()
#
# Called once every test folder is in (GCC only). Each test program reads GoogleTest and the
# standard library, and Qt's headers where its libraries turn Qt's keywords off, from a precompiled
# header made once for all programs of its kind rather than parsed again for every file: plain
# programs (-fPIE), programs that link Qt (-fPIC, as Qt asks), and those whose libraries also define
# QT_NO_KEYWORDS (elsewhere Qt's `forever` would clash with our names if it came first). A header is
# only used where the compiler finds it made with the same settings; elsewhere the file reads the
# headers as usual (a -Winvalid-pch warning says so).
function(vantrel_test_precompiled_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  set(folder ${PROJECT_SOURCE_DIR}/Tests/Precompiled)
  get_property(programs GLOBAL PROPERTY VANTREL_TEST_PROGRAMS)
  foreach(exe IN LISTS programs)
    _vantrel_qt_use(${exe} kind)
    set(maker VantrelTestHeaders${kind})
    if(NOT TARGET ${maker})
      if(kind STREQUAL "")
        add_executable(${maker} EXCLUDE_FROM_ALL ${folder}/Main.cpp)
      else()
        # A library's code is -fPIC.
        add_library(${maker} OBJECT EXCLUDE_FROM_ALL ${folder}/Main.cpp)
      endif()
      # GoogleTest's definitions only: a definition the programs do not share spoils the header.
      target_link_libraries(${maker} PRIVATE GTest::gtest Threads::Threads)
      vantrel_warnings(${maker})
      # Test files are compiled unoptimised (vantrel_test_folder).
      target_compile_options(${maker} PRIVATE -O0)
      if(kind STREQUAL "QtNoKeywords")
        find_package(Qt6 REQUIRED COMPONENTS Widgets)
        target_include_directories(${maker} SYSTEM PRIVATE
          $<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>
          $<TARGET_PROPERTY:Qt6::Gui,INTERFACE_INCLUDE_DIRECTORIES>
          $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(${maker} PRIVATE QT_NO_KEYWORDS)
        target_precompile_headers(${maker} PRIVATE ${folder}/QtTestHeaders.h)
      else()
        target_precompile_headers(${maker} PRIVATE ${folder}/TestHeaders.h)
      endif()
    endif()
    target_precompile_headers(${exe} REUSE_FROM ${maker})
    # Lets the compiler cache see the precompiled header (with sloppiness pch_defines,time_macros).
    target_compile_options(${exe} PRIVATE -fpch-preprocess)
  endforeach()
endfunction()

# Sets <out> to "" for a program without Qt, "Qt" for one that links Qt, and "QtNoKeywords" for one
# whose libraries also define QT_NO_KEYWORDS.
function(_vantrel_qt_use target out)
  set(kind "")
  set(seen "")
  get_target_property(todo ${target} LINK_LIBRARIES)
  while(todo)
    list(POP_FRONT todo lib)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    # By name: Qt's targets are not visible from every folder.
    if(lib MATCHES "^Qt6::")
      if(kind STREQUAL "")
        set(kind "Qt")
      endif()
      continue()
    endif()
    if(lib IN_LIST seen OR NOT TARGET "${lib}")
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(definitions ${lib} INTERFACE_COMPILE_DEFINITIONS)
    if(definitions AND "QT_NO_KEYWORDS" IN_LIST definitions)
      set(kind "QtNoKeywords")
    endif()
    get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
    if(more)
      list(APPEND todo ${more})
    endif()
  endwhile()
  set(${out} "${kind}" PARENT_SCOPE)
endfunction()

# vantrel_fuzz_target(<name> <source> LIBS <libs...> [RUNS <n>])
#
# With VANTREL_FUZZ (clang) the target is a libFuzzer binary, registered as a test
# labelled "fuzz" that runs it for VANTREL_FUZZ_SECONDS from its seed corpus
# (Tests/Fuzz/corpus/<name>/). Otherwise it is linked with a small driver that runs
# the seed corpus plus a bounded number of random inputs (20,000, or RUNS), and is
# registered as a unit test so every build exercises it.
function(vantrel_fuzz_target name source)
  cmake_parse_arguments(ARG "" "RUNS" "LIBS" ${ARGN})
  set(seeds ${PROJECT_SOURCE_DIR}/Tests/Fuzz/corpus/${name})
  if(VANTREL_FUZZ)
    add_executable(${name} ${source})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET fuzz-targets)
      add_custom_target(fuzz-targets)
    endif()
    add_dependencies(fuzz-targets ${name})
    # A short run: new inputs go to a corpus in the build folder, the seeds stay as they are.
    set(grown ${PROJECT_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${grown})
    add_test(NAME fuzz.${name}
      COMMAND ${name} -max_total_time=${VANTREL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 ${grown} ${seeds})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${VANTREL_FUZZ_TIMEOUT}
      ENVIRONMENT VANTREL_NO_REAL_NETWORK=1)
  else()
    add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/Tests/Fuzz/FuzzDriver.cpp)
    set(runs "")
    if(ARG_RUNS)
      set(runs -runs=${ARG_RUNS})
    endif()
    add_test(NAME fuzz.${name} COMMAND ${name} ${runs} ${seeds})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS unit TIMEOUT ${VANTREL_FUZZ_TIMEOUT}
      ENVIRONMENT VANTREL_NO_REAL_NETWORK=1)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  vantrel_warnings(${name})
endfunction()

# vantrel_bench(<name> <sources...> LIBS <libs...>)
function(vantrel_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  vantrel_warnings(${name})
endfunction()
