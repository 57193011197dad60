#pragma once
// What the engine keeps for drawing: debug items, the visualizer camera, loaded textures and,
// once the first image is asked for, the renderer with its GL context.
#include <memory>
#include <string>

#include "engine/debug_items.h"
#include "engine/reused_buffers.h"
#include "engine/render/image.h"
#include "engine/render/renderer.h"
#include "engine/visualizer_camera.h"

namespace vantorel::engine {

struct RenderState {
  RenderState(int width, int height) : camera(width, height) {}

  DebugItems debug;
  VisualizerCamera camera;
  render::TextureImages textures;  // by texture id; never unloaded
  int next_texture_id = 0;
  std::unique_ptr<render::Renderer> renderer;  // created on the first image
  ReusedBuffers colour;                         // images' colour bytes, reused once no one else holds them
};

}  // namespace vantorel::engine
