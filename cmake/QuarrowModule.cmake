# One static library per subsystem. Headers are included module-qualified
# ("app/api/errors.h"), so every target sees the source root.
function(quarrow_module name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    add_library(quarrow::${name} ALIAS ${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    set_target_properties(${name} PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
    quarrow_use_pch(${name})
    set_property(GLOBAL APPEND PROPERTY QUARROW_MODULES ${name})
endfunction()

# Writes every module's sources and the modules it links to FILE, one "m NAME", "s SOURCE" or
# "d MODULE" per line, for the layering test.
function(quarrow_write_module_graph file)
    get_property(modules GLOBAL PROPERTY QUARROW_MODULES)
    set(text "")
    foreach(m ${modules} quarrow_proto App)
        if(NOT TARGET ${m})
            continue()
        endif()
        get_target_property(dir ${m} SOURCE_DIR)
        get_target_property(sources ${m} SOURCES)
        get_target_property(libs ${m} LINK_LIBRARIES)
        string(APPEND text "m ${m}\n")
        foreach(s ${sources})
            if(NOT IS_ABSOLUTE "${s}")
                set(s "${dir}/${s}")
            endif()
            string(APPEND text "s ${s}\n")
        endforeach()
        foreach(l ${libs})
            string(REGEX REPLACE "^quarrow::" "" l "${l}")
            if(l IN_LIST modules OR l STREQUAL "quarrow_proto" OR l STREQUAL "App")
                string(APPEND text "d ${l}\n")
            endif()
        endforeach()
    endforeach()
    file(WRITE "${file}" "${text}")
endfunction()

# One test executable; run with the offscreen platform and a hard timeout.
function(quarrow_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} quarrow::test_support GTest::gtest GTest::gmock)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    quarrow_use_pch(${name} TEST)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    if(QUARROW_SANITIZE)
        # Instrumented code runs several times slower, and the app bundle is eight times larger.
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3")
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUARROW_DEV_DIR=${QUARROW_DEV_DIR}")
endfunction()

# Precompiled headers. Nearly every source parses the same 100,000 lines of the standard library
# and Qt before a line of its own, and the gRPC and protobuf headers on top; a test build spends
# most of its time there. Two headers are precompiled once, one for the code and one for the
# tests (which add gtest, gmock and QCoro), and every target reuses one of them. A reused header
# is only valid where every macro defined when it was built is defined the same way, so each is
# built by a target of its own with the headers' folders but none of their libraries' macros
# (QT_GUI_LIB and the like, which not every user has); -Winvalid-pch says when a target cannot
# use it (it then falls back to parsing).
# Only third-party headers are in them: a change to our own headers rebuilds what it did before.
# Qt's headers are named with their module so that a target that links only Qt Core finds them.
set(QUARROW_PCH_HEADERS
    <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <set> <string>
    <utility> <vector>
    <QtCore/QByteArray> <QtCore/QCoreApplication> <QtCore/QDateTime> <QtCore/QDir>
    <QtCore/QElapsedTimer> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QHash>
    <QtCore/QJsonArray> <QtCore/QJsonDocument> <QtCore/QJsonObject> <QtCore/QList>
    <QtCore/QObject> <QtCore/QPointer> <QtCore/QSet> <QtCore/QString> <QtCore/QTimer>
    <QtGui/QPainter> <QtWidgets/QApplication> <QtWidgets/QBoxLayout> <QtWidgets/QWidget>
    <grpcpp/grpcpp.h>
    <google/protobuf/generated_message_reflection.h> <google/protobuf/map.h>
    <google/protobuf/message.h> <google/protobuf/repeated_field.h>
    <google/protobuf/timestamp.pb.h>)

function(quarrow_pch_donors)
    if(NOT QUARROW_PCH)
        return()
    endif()
    set(_empty "${CMAKE_BINARY_DIR}/generated/pch_donor.cpp")
    file(CONFIGURE OUTPUT "${_empty}" CONTENT "// Only builds the precompiled header.\n")
    # gRPC and protobuf are in /usr/include; Qt's folders come without Qt's macros. gRPC's
    # compile flags define NOMINMAX, which its headers read: every user of the header defines it
    # (it only means something on Windows).
    set(_qt_include "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_INCLUDE_DIRECTORIES>")
    # Qt defines QT_NO_DEBUG outside Debug builds, and its headers read it: the header is built
    # with it there, and every user defines it too (see quarrow_use_pch).
    set(_defines NOMINMAX "$<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>")
    add_library(quarrow_pch STATIC "${_empty}")
    target_include_directories(quarrow_pch SYSTEM PRIVATE "${_qt_include}")
    target_precompile_headers(quarrow_pch PRIVATE ${QUARROW_PCH_HEADERS})
    target_compile_definitions(quarrow_pch PRIVATE ${_defines})
    target_compile_options(quarrow_pch PRIVATE -Winvalid-pch)
    if(QUARROW_BUILD_TESTS)
        # Every test links gtest, whose macro (GTEST_HAS_PTHREAD) its headers read.
        add_library(quarrow_pch_test STATIC "${_empty}")
        target_include_directories(quarrow_pch_test SYSTEM PRIVATE "${_qt_include}"
            "$<TARGET_PROPERTY:QCoro6::Core,INTERFACE_INCLUDE_DIRECTORIES>")
        target_link_libraries(quarrow_pch_test PRIVATE GTest::gtest GTest::gmock)
        target_precompile_headers(quarrow_pch_test PRIVATE ${QUARROW_PCH_HEADERS}
            <gtest/gtest.h> <gmock/gmock.h> <qcoro/qcorotask.h>)
        target_compile_definitions(quarrow_pch_test PRIVATE ${_defines})
        target_compile_options(quarrow_pch_test PRIVATE -Winvalid-pch)
    endif()
endfunction()

# quarrow_use_pch(TARGET [TEST]): the target reuses the code's (or the tests') header.
function(quarrow_use_pch target)
    if(NOT QUARROW_PCH)
        return()
    endif()
    set(_donor quarrow_pch)
    if(ARGV1 STREQUAL "TEST")
        set(_donor quarrow_pch_test)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${_donor})
    target_compile_definitions(${target} PRIVATE NOMINMAX "$<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>")
    target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()
