# The Windows program: 32-bit x86, as the maker's devhid.dll is a 32-bit DLL and a process
# loads only DLLs of its own width.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KVX_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
