# make play: a demo game directory and a local game started in it.
add_custom_target(play
  COMMAND ${CMAKE_COMMAND} -E echo "make play: the game is not built yet; the demo game directory arrives with the game."
  VERBATIM)
