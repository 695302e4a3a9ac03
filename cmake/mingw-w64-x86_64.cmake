# A 64-bit build of the same sources (build only: it cannot load the maker's 32-bit DLL).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KVX_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
