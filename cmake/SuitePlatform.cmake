# suite_platform_sources(TARGET BASE)
# Adds the platform layer BASE to TARGET: BASEWindows.cpp in the Windows build,
# BASEPosix.cpp everywhere else. Every platform layer of the suite is a pair of such files
# behind one header, BASE.h.
function(suite_platform_sources TARGET BASE)
  if(WIN32)
    target_sources(${TARGET} PRIVATE ${BASE}Windows.cpp)
  else()
    target_sources(${TARGET} PRIVATE ${BASE}Posix.cpp)
  endif()
endfunction()
