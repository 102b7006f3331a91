# Helpers shared by every folder: one call per kind of deliverable.
#
#   kdio_shared_library(<name> [SOURCES ...] [LIBS ...] [PUBLIC_LIBS ...]
#                       [CORE <static or object library>] [EXPORTS <file>]
#                       [PUBLIC_HEADERS ...] [NO_INSTALL])
#   kdio_driver(<name> ENTRY <prefix>_getentry [SOURCES ...] [LIBS ...] [CORE <library>])
#   kdio_kernel_driver(<name> SOURCES ... [LIBS ...])
#   kdio_program(<name> SOURCES ... [LIBS ...] [NO_INSTALL])
#   kdio_test(<name> [CONCURRENT] SOURCES ... [LIBS ...])
#   kdio_bench(<name> SOURCES ... [LIBS ...])
#
# A shared library is built as lib<name>.so with the suite's VERSION and
# SOVERSION; with EXPORTS, a linker version script made from that file
# leaves exactly the listed entries in the dynamic symbol table and a CTest
# test checks the built library against the list.
# CORE links a static library whole into the shared one (its objects are the
# library's code; unit tests link CORE to reach the inner parts).
# Libraries, programs and public headers are installed under lib/, bin/ and
# include/kdio/ and named in the file list that kdinstall reads.

include(GoogleTest)
include(GNUInstallDirs)

set(KDIO_EXPORTS_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_exports.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/export_list.cmake)

# Under the sanitizers (either build) the RPC run time is loaded with every
# program and test: the sanitizer binds its interceptors of the XDR calls at
# start-up, and a LAN driver loaded later (TOVL loads it by name) would meet
# them unbound and call a null pointer.
if(KDIO_SANITIZE OR KDIO_TSAN)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KDIO_SAN_TIRPC REQUIRED libtirpc)
endif()
function(kdio_link_rpc_runtime target)
  if(KDIO_SANITIZE OR KDIO_TSAN)
    target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${KDIO_SAN_TIRPC_LINK_LIBRARIES}
                          "-Wl,--pop-state")
  endif()
endfunction()

# Records an installed file for kdinstall: kind is "lib", "bin", "sys",
# "usys" (a kernel driver installed by a library, in lib/kdio/drivers) or
# "drv".
function(kdio_register_installed kind target)
  set_property(GLOBAL APPEND PROPERTY KDIO_INSTALLED_${kind} ${target})
endfunction()

# The export list <file> as a linker version script, and the CTest test of
# the built library against it.  A line is one entry: a C name, or a C++
# name as nm -C prints it ("Session::*", "vtable for Session",
# "getViTable()"); '*' matches any text (not in names with spaces); '#'
# starts a comment.
function(kdio_apply_exports target file)
  get_filename_component(file ${file} ABSOLUTE)
  # An edited list remakes the version script.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  kdio_read_export_list(${file} entries)
  set(c_names "")
  set(cxx_names "")
  foreach(line IN LISTS entries)
    if(line MATCHES "::| for |\\(")
      if(line MATCHES " " AND line MATCHES "\\*")
        message(FATAL_ERROR "${file}: '${line}': a name with spaces cannot hold '*'")
      elseif(NOT line MATCHES "\\*")
        string(APPEND cxx_names "    \"${line}\";\n")
      else()
        string(APPEND cxx_names "    ${line};\n")
      endif()
    else()
      string(APPEND c_names "    ${line};\n")
    endif()
  endforeach()
  set(script "{\n  global:\n${c_names}")
  if(NOT cxx_names STREQUAL "")
    string(APPEND script "    extern \"C++\" {\n${cxx_names}    };\n")
  endif()
  string(APPEND script "  local: *;\n};\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${out} CONTENT "${script}" @ONLY)
  target_link_options(${target} PRIVATE -Wl,--version-script=${out})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${out} ${file})
  add_test(NAME Exports.${target}
    COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:${target}> -DLIST=${file} -DNM=${CMAKE_NM}
            -P ${KDIO_EXPORTS_CHECK})
endfunction()

function(kdio_shared_library name)
  cmake_parse_arguments(L "NO_INSTALL" "CORE;EXPORTS" "SOURCES;LIBS;PUBLIC_LIBS;PUBLIC_HEADERS" ${ARGN})
  if(NOT L_SOURCES)
    # All the code comes from CORE; a shared library needs one source.
    set(L_SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${name}_none.c)
    file(CONFIGURE OUTPUT ${L_SOURCES} CONTENT "typedef int kdio_no_sources;\n" @ONLY)
  endif()
  add_library(${name} SHARED ${L_SOURCES})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  if(L_CORE)
    get_target_property(core_type ${L_CORE} TYPE)
    if(core_type STREQUAL "OBJECT_LIBRARY")
      target_link_libraries(${name} PRIVATE ${L_CORE})
    else()
      target_link_libraries(${name} PRIVATE $<LINK_LIBRARY:WHOLE_ARCHIVE,${L_CORE}>)
    endif()
  endif()
  target_link_libraries(${name} PRIVATE ${L_LIBS} PUBLIC ${L_PUBLIC_LIBS})
  if(L_EXPORTS)
    kdio_apply_exports(${name} ${L_EXPORTS})
  endif()
  if(L_PUBLIC_HEADERS)
    install(FILES ${L_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kdio)
  endif()
  if(NOT L_NO_INSTALL)
    install(TARGETS ${name} EXPORT kdioTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kdio)
    kdio_register_installed(lib ${name})
  endif()
endfunction()

# An interface driver that TOVL loads by name: lib<name>.so exporting only
# its entry <prefix>_getentry (and the C names of EXPORTS, when given).
function(kdio_driver name)
  cmake_parse_arguments(D "" "ENTRY;CORE" "SOURCES;LIBS;EXPORTS" ${ARGN})
  if(NOT D_ENTRY)
    message(FATAL_ERROR "kdio_driver(${name}): ENTRY <prefix>_getentry is required")
  endif()
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  set(names "${D_ENTRY}\n")
  foreach(extra ${D_EXPORTS})
    string(APPEND names "${extra}\n")
  endforeach()
  file(CONFIGURE OUTPUT ${list} CONTENT "${names}" @ONLY)
  set(core "")
  if(D_CORE)
    set(core CORE ${D_CORE})
  endif()
  kdio_shared_library(${name} SOURCES ${D_SOURCES} LIBS ${D_LIBS} ${core} EXPORTS ${list})
endfunction()

# A kernel driver: an ELF shared object named as its Windows file,
# <name>.sys (no lib prefix), exporting DriverEntry alone, linked to the
# kernel host's library.  Test drivers are built in <binary dir>/drivers;
# with INSTALL the driver is one of the suite's (lib/kdio/drivers in the
# build tree and the prefix, "sys <file>" in the file list, which kdinstall
# links into C:\WINDOWS\SYSTEM32\DRIVERS).
function(kdio_kernel_driver name)
  cmake_parse_arguments(K "INSTALL;SERVICE_IMAGE" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} nthost)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/drivers)
  if(K_INSTALL OR K_SERVICE_IMAGE)
    set(dir ${CMAKE_BINARY_DIR}/lib/kdio/drivers)
    install(TARGETS ${name} LIBRARY DESTINATION lib/kdio/drivers)
  endif()
  # A driver the kernel host loads at its start lies in the drivers folder;
  # one a library installs as a service of its own lies beside the
  # libraries and in BaseDir\bin.
  if(K_INSTALL)
    kdio_register_installed(sys ${name})
  elseif(K_SERVICE_IMAGE)
    kdio_register_installed(usys ${name})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".sys" LIBRARY_OUTPUT_DIRECTORY ${dir})
  set(list ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(CONFIGURE OUTPUT ${list} CONTENT "DriverEntry\n" @ONLY)
  kdio_apply_exports(${name} ${list})
endfunction()

# A program: bin/<name>, finding the suite's libraries through its RUNPATH
# ($ORIGIN/../lib once installed).
function(kdio_program name)
  cmake_parse_arguments(P "NO_INSTALL" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  kdio_link_rpc_runtime(${name})
  # Under the sanitizers a C program is linked as C++: the suite's C++
  # libraries it links call the C++ part of clang's UBSan run time (the
  # vptr checks), which the C driver leaves out.
  if(KDIO_SANITIZE)
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  endif()
  if(NOT P_NO_INSTALL)
    install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    kdio_register_installed(bin ${name})
  endif()
endfunction()

# The test programs' precompiled header: GoogleTest and the standard
# headers most test sources include, which are most of a test unit's
# compile time.  It is compiled once, in kdio_test_pch (a program built
# with the test programs' flags, as a precompiled header must be), and
# every kdio_test reuses it.
set(KDIO_TEST_PCH_FILE ${CMAKE_BINARY_DIR}/kdio_test_pch_main.cpp)
file(CONFIGURE OUTPUT ${KDIO_TEST_PCH_FILE} CONTENT "int main() { return 0; }\n" @ONLY)
add_executable(kdio_test_pch EXCLUDE_FROM_ALL ${KDIO_TEST_PCH_FILE})
target_link_libraries(kdio_test_pch PRIVATE GTest::gtest Threads::Threads)
target_precompile_headers(kdio_test_pch PRIVATE
  <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <fstream>
  <functional> <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)

# kdio_test(<name> [CONCURRENT] [NO_UNITY] SOURCES ... LIBS ...): one
# GoogleTest program, registered with CTest test by test.  CTest runs every
# test in a process of its own, and every test process gets a fresh root
# folder (platform/testsupport), so tests never share a store and can run in
# parallel.  CONCURRENT marks the programs of the parts that run threads or
# share state between processes (locks, events, handlers, sessions, the
# kernel host, the servers): their tests carry the label "concurrent", and
# the ThreadSanitizer build (KDIO_TSAN) builds and registers them alone.
# The program's sources are compiled as one unit (a unity build) unless
# NO_UNITY is given: for sources whose file-local names clash.
function(kdio_test name)
  cmake_parse_arguments(T "CONCURRENT;NO_UNITY" "" "SOURCES;LIBS" ${ARGN})
  set(skip "")
  if(KDIO_TSAN AND NOT T_CONCURRENT)
    # Kept as a target, so that the folder's settings on it still apply.
    set(skip EXCLUDE_FROM_ALL)
  endif()
  add_executable(${name} ${skip} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kdio_testsupport GTest::gtest_main Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM kdio_test_pch)
  # g++ 12 finds array bounds and buffer sizes broken inside libstdc++'s
  # inlined string copies where there are none; it hides that as a system
  # header's, but no longer once the headers come from the precompiled
  # header.  clang keeps checking the tests' own arrays.
  target_compile_options(${name} PRIVATE "$<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds;-Wno-stringop-overflow>")
  if(NOT T_NO_UNITY)
    # g++ takes the sources of a unity build for headers, and a fixture in
    # an unnamed namespace would read as a header's type used outside it.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
  kdio_link_rpc_runtime(${name})
  if(skip)
    return()
  endif()
  set(labels "")
  if(T_CONCURRENT)
    set(labels LABELS concurrent)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${labels})
endfunction()

# kdio_bench(<name> SOURCES ... LIBS ...): a Google Benchmark program; built
# (not in the ThreadSanitizer build), never run by CTest.
# Every test of the kdio_test <target> holds <resource> (a CTest
# RESOURCE_LOCK), so no two of them, nor other tests holding it, run at
# once: the tests that start a bench, whose LAN servers register with the
# machine's one port mapper, hold "portmapper".
function(kdio_lock_tests target resource)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
  file(WRITE ${file} "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK ${resource})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

function(kdio_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(KDIO_BENCHMARKS AND benchmark_FOUND AND NOT KDIO_TSAN)
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  endif()
endfunction()

# Targets (tests, benchmarks) that run kdinstall on this build: kdinstall
# links every installed file into the root, so they depend on them all;
# kdio_write_file_list adds the dependencies once every folder is read.
function(kdio_needs_installed_files)
  set_property(GLOBAL APPEND PROPERTY KDIO_NEEDS_INSTALLED ${ARGN})
endfunction()

# The list of installed libraries and programs that kdinstall links into a
# root, in the build tree and the install prefix alike (share/kdio/files):
# one line "lib <file>", "bin <file>", "sys <file>" or "drv <file>" (a
# 16-bit driver stand-in in lib/) each.  Called once, after every
# folder.
function(kdio_write_file_list)
  get_property(libs GLOBAL PROPERTY KDIO_INSTALLED_lib)
  get_property(bins GLOBAL PROPERTY KDIO_INSTALLED_bin)
  get_property(drivers GLOBAL PROPERTY KDIO_INSTALLED_sys)
  get_property(drivers16 GLOBAL PROPERTY KDIO_INSTALLED_drv)
  get_property(service_images GLOBAL PROPERTY KDIO_INSTALLED_usys)
  get_property(needing GLOBAL PROPERTY KDIO_NEEDS_INSTALLED)
  foreach(t IN LISTS needing)
    if(TARGET ${t})
      add_dependencies(${t} ${libs} ${bins} ${drivers} ${drivers16} ${service_images})
    endif()
  endforeach()
  set(content "")
  foreach(t IN LISTS libs)
    string(APPEND content "lib $<TARGET_LINKER_FILE_NAME:${t}>\n")
  endforeach()
  foreach(t IN LISTS bins)
    string(APPEND content "bin $<TARGET_FILE_NAME:${t}>\n")
  endforeach()
  foreach(t IN LISTS drivers)
    string(APPEND content "sys $<TARGET_FILE_NAME:${t}>\n")
  endforeach()
  foreach(t IN LISTS drivers16)
    string(APPEND content "drv $<TARGET_LINKER_FILE_NAME:${t}>\n")
  endforeach()
  foreach(t IN LISTS service_images)
    string(APPEND content "usys $<TARGET_FILE_NAME:${t}>\n")
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/kdio/files)
  file(GENERATE OUTPUT ${out} CONTENT "${content}")
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATADIR}/kdio)
endfunction()
