# The Windows side, cross-built with mingw-w64: the program, the stub engine and plug-ins
# that stand in for the real libraries in tests, and the tests that run under wine.

# The compiler's run-time libraries go into each binary, so nothing but the program's own
# libraries needs to sit beside it.
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static")
set(CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS} -static")
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Stand-in for the engine's Windows embedding.
add_library(tarvo_stub_engine SHARED stub_engine/stub_engine.cpp)
target_compile_definitions(tarvo_stub_engine PRIVATE TARVO_ENGINE_BUILDING)
target_link_libraries(tarvo_stub_engine PRIVATE shcore)
windows_host_defaults(tarvo_stub_engine)

# The process's own arguments, read by the program and by the deep-link plug-in.
add_library(windows_host_command_line STATIC arguments/command_line.cpp)
target_link_libraries(windows_host_command_line PUBLIC windows_host_logic shell32)
windows_host_defaults(windows_host_command_line)

# The deep-link plug-in: single instance and hand-off of a second launch.
add_library(tarvo_deep_links SHARED plugins/deep_links/deep_links_plugin.cpp)
target_compile_definitions(tarvo_deep_links PRIVATE TARVO_PLUGIN_BUILDING)
target_link_libraries(tarvo_deep_links PRIVATE windows_host_command_line tarvo_stub_engine)
windows_host_defaults(tarvo_deep_links)

# Stand-ins for the other ten platform plug-ins, one library each.
set(stub_plugins
  "tarvo_audio_player audio_player TarvoAudioPlayerRegister"
  "tarvo_file_selector file_selector TarvoFileSelectorRegister"
  "tarvo_secure_storage secure_storage TarvoSecureStorageRegister"
  "tarvo_webrtc webrtc TarvoWebRtcRegister"
  "tarvo_clipboard clipboard TarvoClipboardRegister"
  "tarvo_audio_recorder audio_recorder TarvoAudioRecorderRegister"
  "tarvo_screen_retriever screen_retriever TarvoScreenRetrieverRegister"
  "tarvo_system_tray system_tray TarvoSystemTrayRegister"
  "tarvo_url_launcher url_launcher TarvoUrlLauncherRegister"
  "tarvo_window_manager window_manager TarvoWindowManagerRegister")
set(plugin_libraries tarvo_deep_links)
foreach(entry IN LISTS stub_plugins)
  separate_arguments(fields UNIX_COMMAND "${entry}")
  list(GET fields 0 library)
  list(GET fields 1 name)
  list(GET fields 2 symbol)
  add_library(${library} SHARED plugins/stub/stub_plugin.cpp)
  target_compile_definitions(${library} PRIVATE TARVO_PLUGIN_BUILDING
    TARVO_STUB_PLUGIN_ENTRY=${symbol} "TARVO_STUB_PLUGIN_NAME=\"${name}\"")
  target_link_libraries(${library} PRIVATE tarvo_stub_engine)
  windows_host_defaults(${library})
  list(APPEND plugin_libraries ${library})
endforeach()

# Everything of the program but its entry, so that the wine tests can drive the windows in-process.
add_library(windows_host_program STATIC
  window/win32_window.cpp
  window/engine_window.cpp
  window/title_bar_theme_windows.cpp
  engine/platform_plugins.cpp)
target_link_libraries(windows_host_program PUBLIC windows_host_command_line tarvo_stub_engine ${plugin_libraries}
  user32 shell32 ole32 advapi32 dwmapi)
windows_host_defaults(windows_host_program)

add_executable(tarvo_desktop WIN32 main.cpp resources/tarvo_desktop.rc)
target_link_libraries(tarvo_desktop PRIVATE windows_host_program)
target_link_options(tarvo_desktop PRIVATE -municode)
windows_host_defaults(tarvo_desktop)

# Tests: GoogleTest built from Debian's sources for this target.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# The same unit tests as in the Linux build, compiled for Windows.
file(GLOB logic_tests CONFIGURE_DEPENDS ${windows_host_repo_root}/tests/windows_host/*.cpp)
add_executable(windows_host_tests ${logic_tests})
target_link_libraries(windows_host_tests PRIVATE windows_host_logic GTest::gtest_main)
windows_host_defaults(windows_host_tests)

file(GLOB wine_tests CONFIGURE_DEPENDS ${windows_host_repo_root}/tests/windows_host_wine/*.cpp)
add_executable(windows_host_wine_tests ${wine_tests})
target_link_libraries(windows_host_wine_tests PRIVATE windows_host_program GTest::gtest_main version)
add_dependencies(windows_host_wine_tests tarvo_desktop)
windows_host_defaults(windows_host_wine_tests)
