# Shared build settings for every Zorvan target.

add_library(zorvan_options INTERFACE)
target_compile_features(zorvan_options INTERFACE cxx_std_20)
# -Werror is off by default, so a packager's newer compiler, with warnings of
# its own, still builds; scripts/build and CI turn it on.
option(ZORVAN_WERROR "Treat compiler warnings in Zorvan's own code as errors" OFF)
target_compile_options(zorvan_options INTERFACE -pthread -Wall -Wextra $<$<BOOL:${ZORVAN_WERROR}>:-Werror>
  -Wno-missing-field-initializers)
target_compile_definitions(zorvan_options INTERFACE
  QT_NO_KEYWORDS
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_DISABLE_DEPRECATED_BEFORE=0x060000)
target_include_directories(zorvan_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# AddressSanitizer and UndefinedBehaviorSanitizer over Zorvan's own code
# (scripts/sanitize builds the test programs so, in a folder of their own).
# Undefined behaviour stops the program at its first report, as a memory
# error does; LeakSanitizer reports at exit. Null references alone go
# through the recoverable handler, which alone honours a suppression (one, in
# a Qt header: scripts/sanitize-suppressions/ubsan.supp); halt_on_error=1
# stops the program at any other.
option(ZORVAN_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(ZORVAN_SANITIZE)
  target_compile_options(zorvan_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fsanitize-recover=null -fno-omit-frame-pointer)
  target_link_options(zorvan_options INTERFACE -fsanitize=address,undefined)
endif()
# Optimised builds put each function and datum in a section of its own, so
# the program's link can drop what nothing calls and place start-up's code
# together (src/app/CMakeLists.txt).
target_compile_options(zorvan_options INTERFACE "$<$<NOT:$<CONFIG:Debug>>:-ffunction-sections;-fdata-sections>")

# Precompiled headers: one for core code, one for views. Targets reuse them,
# so Qt's headers are parsed twice per build rather than once per library.
add_library(zorvan_pch_core STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_core.cpp)
target_link_libraries(zorvan_pch_core PUBLIC zorvan_options Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
target_precompile_headers(zorvan_pch_core PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_core.h)

add_library(zorvan_pch_widgets STATIC ${PROJECT_SOURCE_DIR}/cmake/pch_widgets.cpp)
target_link_libraries(zorvan_pch_widgets PUBLIC zorvan_options Qt6::Core Qt6::Network Qt6::Gui Qt6::Widgets QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json)
target_precompile_headers(zorvan_pch_widgets PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_widgets.h)

# zorvan_library(<name> [VIEWS] [DIR <folder>] [SOURCES ...] DEPS ...)
# A static library of one subsystem. Without SOURCES it takes every .cpp and
# .h of DIR (default: the current folder, not its subfolders). Core libraries
# link Qt Core and Network only; VIEWS libraries may use Widgets.
function(zorvan_library name)
  cmake_parse_arguments(ARG "VIEWS" "DIR" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    if(NOT ARG_DIR)
      set(ARG_DIR .)
    endif()
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC zorvan_options Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json ${ARG_DEPS})
  if(ARG_VIEWS)
    target_link_libraries(${name} PUBLIC Qt6::Gui Qt6::Widgets)
    target_precompile_headers(${name} REUSE_FROM zorvan_pch_widgets)
  else()
    target_precompile_headers(${name} REUSE_FROM zorvan_pch_core)
  endif()
endfunction()

# zorvan_test(<name> [VIEWS] [DIR <folder>] [SOURCES ...] DEPS ...)
# One test executable, run by ctest as one test. Without SOURCES it takes
# every .cpp and .h of DIR (default: the current folder).
function(zorvan_test name)
  cmake_parse_arguments(ARG "VIEWS" "DIR" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    if(NOT ARG_DIR)
      set(ARG_DIR .)
    endif()
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*.h)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE zorvan_options zorvan_test_support GTest::gtest GTest::gmock Qt6::Test ${ARG_DEPS})
  if(ARG_VIEWS)
    target_link_libraries(${name} PRIVATE zorvan_test_main_gui Qt6::Widgets)
    target_precompile_headers(${name} REUSE_FROM zorvan_pch_widgets)
  else()
    target_link_libraries(${name} PRIVATE zorvan_test_main_core)
    target_precompile_headers(${name} REUSE_FROM zorvan_pch_core)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 900)
endfunction()

# zorvan_test_helper(<test> <name> SOURCES ... DEPS ...)
# A program that the test program <test> starts as a second process, where a
# fault shows only between processes. It is built with <test>, which finds it
# at the path in the macro ZORVAN_HELPER_<NAME>.
function(zorvan_test_helper test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(helper ${test}_${name})
  add_executable(${helper} ${ARG_SOURCES})
  target_link_libraries(${helper} PRIVATE zorvan_options zorvan_test_support ${ARG_DEPS})
  target_precompile_headers(${helper} REUSE_FROM zorvan_pch_core)
  add_dependencies(${test} ${helper})
  string(TOUPPER ${name} macro)
  target_compile_definitions(${test} PRIVATE ZORVAN_HELPER_${macro}="$<TARGET_FILE:${helper}>")
endfunction()

# zorvan_soname(<variable> <library file>)
# The soname the linker would record for a shared library, for code that
# loads it when first used rather than linking it.
function(zorvan_soname variable library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _read)
  if(NOT _read EQUAL 0 OR NOT _dynamic MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "Cannot read the soname of ${library}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
