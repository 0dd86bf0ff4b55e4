# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model,
# which std::thread and std::mutex need). One static executable: the C and
# C++ runtimes and winpthreads are linked in, so only system DLLs remain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(NICFW_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${NICFW_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NICFW_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${NICFW_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NICFW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 10 and later: GetTickCount64, CreateProcessW's attribute lists.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)

# The header-only libraries come from Debian's own packages, without the
# rest of /usr/include (cmake/cross).
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "")
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/cross CACHE PATH "")
