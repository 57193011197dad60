# Debug items, the visualizer camera and camera images of the engine; included by CMakeLists.txt.
target_sources(vantorel_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/camera_matrices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/visualizer_camera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_render.cpp)
target_link_libraries(vantorel_engine PUBLIC vantorel_render)
