# Shared helpers for the project's libraries and tests.

# Compile options for the project's own targets.
function(tav_target_defaults target)
  target_compile_definitions(${target} PRIVATE QT_MESSAGELOGCONTEXT)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(TAVRINEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A module of the program: lib/<file name>.so in the application folder,
# exporting only its entry point and resolving everything at link time.
function(tav_module_defaults target file_name)
  tav_target_defaults(${target})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${file_name}"
    LIBRARY_OUTPUT_DIRECTORY "${TAVRINEL_BUNDLE_DIR}/lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  if(NOT TAVRINEL_SANITIZE)
    # The sanitizer runtimes live in the executable.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# tav_library(NAME SOURCES ... [LIBS ...])
# One static library per source folder; includes are rooted at src/.
function(tav_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  target_compile_definitions(${name} PUBLIC QT_MESSAGELOGCONTEXT)
  tav_target_defaults(${name})
endfunction()

# AddressSanitizer options every instrumented test runs with.
# intercept_tls_get_addr=0: this compiler's runtime takes any thread-local
# block of a loaded library that lies 16 bytes into a page for one of
# glibc 2.19's own blocks and reads its size from the allocator's header in
# front of it, so the leak check crashes on a wild range, depending only on
# where the allocator put the block. glibc since 2.25 allocates those blocks
# with malloc, so the leak check reaches them through the thread's own
# thread-local storage, which is still scanned, without that bookkeeping.
set(TAV_ASAN_LEAK_OPTIONS "detect_leaks=1:halt_on_error=1:intercept_tls_get_addr=0")

# How many times longer instrumented code takes. Every test's limit grows by
# it, and so do the bounds of the waits inside the tests (tests/support/TimeLimits.h).
if(TAVRINEL_SANITIZE)
  set(TAV_TEST_SLOWDOWN 3)
else()
  set(TAV_TEST_SLOWDOWN 1)
endif()

# Sanitizer settings for one test, kept apart from its ENVIRONMENT so that a
# test setting its own variables does not drop them.
function(tav_sanitizer_environment name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION
    "ASAN_OPTIONS=set:${TAV_ASAN_LEAK_OPTIONS}:check_initialization_order=1:detect_stack_use_after_return=0"
    "LSAN_OPTIONS=set:suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan-system.supp:print_suppressions=0"
    "UBSAN_OPTIONS=set:print_stacktrace=1:halt_on_error=1")
endfunction()

# tav_test(NAME SOURCES ... [LIBS ...] [OFFSCREEN] [DISPLAY] [OWN_SERVER] [TIMEOUT s])
# OFFSCREEN: needs no X server. DISPLAY: uses the shared test X server, so
# such tests never run at the same time as each other. OWN_SERVER: gets a
# test X server and D-Bus session of its own (scripts/with-test-env), for a
# test that changes what the server shows beyond its own windows (its
# monitors); it runs beside the others.
# Every test runs in its own temporary HOME and XDG folders.
function(tav_test name)
  cmake_parse_arguments(A "OFFSCREEN;DISPLAY;OWN_SERVER" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${A_LIBS})
  if(A_LIBS MATCHES "tav_(app|annotate|imaging)")
    # Test programs run away from the application folder's modules.
    target_link_libraries(${name} PRIVATE tav_linked_modules)
  endif()
  if(A_LIBS MATCHES "tav_(app|annotate|capture|cloud|core|imaging|platform_mac|test_cloud|ui|update)")
    target_link_libraries(${name} PRIVATE tav_linked_network)
  endif()
  if(A_LIBS MATCHES "tav_(app|update)")
    target_link_libraries(${name} PRIVATE tav_linked_update)
  endif()
  if(A_LIBS MATCHES "tav_(app|cloud|test_cloud|ui)")
    # Nor do they find the keyring helper beside the modules.
    target_link_libraries(${name} PRIVATE tav_linked_keyring)
    add_dependencies(${name} tavrinel-keyring)
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/tests")
  tav_target_defaults(${name})
  target_compile_definitions(${name} PRIVATE
    TAV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TAV_BUNDLE_DIR="${TAVRINEL_BUNDLE_DIR}"
    TAV_TEST_SLOWDOWN=${TAV_TEST_SLOWDOWN})
  set(_server "")
  if(A_OWN_SERVER)
    set(_server "${PROJECT_SOURCE_DIR}/scripts/with-test-env")
  endif()
  add_test(NAME ${name}
           COMMAND ${_server} "${PROJECT_SOURCE_DIR}/tests/support/run-isolated" $<TARGET_FILE:${name}>)
  set(_env "")
  if(A_OFFSCREEN)
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${TAV_TEST_SLOWDOWN}")
  if(TAVRINEL_SANITIZE)
    tav_sanitizer_environment(${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(_env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${_env}")
  endif()
  if(A_DISPLAY)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK xserver)
  endif()
endfunction()
