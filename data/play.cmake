# make play: a demo game directory beside the shipped one, with a configuration for local mode,
# and a local game started in it on the terminal. The demo keeps its tables between plays; the
# shipped gamedir, which the tests copy, is never played in.
set(TW_DEMO_DIR ${CMAKE_BINARY_DIR}/demo)
file(MAKE_DIRECTORY ${TW_DEMO_DIR})
set(TW_DEMO_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/demo_setup.cmake)
file(WRITE ${TW_DEMO_SCRIPT} [=[
# Copies the shipped game directory's files that the demo does not have yet, then writes the
# demo's configuration: the sample with local mode switched on.
file(MAKE_DIRECTORY ${DEMO})
file(GLOB shipped ${GAMEDIR}/*)
foreach(f IN LISTS shipped)
  get_filename_component(n ${f} NAME)
  if(NOT EXISTS ${DEMO}/${n} OR n MATCHES "\\.(ANS|TXT)$")
    file(COPY ${f} DESTINATION ${DEMO})
  endif()
endforeach()
set(cfg "")
if(EXISTS ${GAMEDIR}/WQL.CFG)
  file(READ ${GAMEDIR}/WQL.CFG cfg)
endif()
string(APPEND cfg "\n; The demo of make play: a local game at this terminal.\nLocalMode\nSysopName          Demo Rider\nSystemName         Tumbleweed Trail Demo\n")
file(WRITE ${DEMO}/WQL.CFG "${cfg}")
]=])

add_custom_target(play
  COMMAND ${CMAKE_COMMAND} -DDEMO=${TW_DEMO_DIR} -DGAMEDIR=${CMAKE_BINARY_DIR}/gamedir
          -P ${TW_DEMO_SCRIPT}
  COMMAND $<TARGET_FILE:tumbleweed> || true
  WORKING_DIRECTORY ${TW_DEMO_DIR}
  USES_TERMINAL
  COMMENT "Starting a local game of Tumbleweed Trail in ${TW_DEMO_DIR}")
add_dependencies(play tumbleweed)

# The gamedir target is defined with the shipped tables; it joins once the whole tree is read.
function(tw_play_needs_gamedir)
  if(TARGET gamedir)
    add_dependencies(play gamedir)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tw_play_needs_gamedir)
