#pragma once
// GL textures, uploaded once: by file path (mesh materials, URDF textures) and by texture id.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/render/gl_objects.h"
#include "engine/render/image.h"

namespace vantorel::render {

class TextureCache {
 public:
  // 0 when the file cannot be loaded; the failure is reported once on stderr and remembered.
  GLuint by_path(const std::string& path);
  // The texture for an engine texture id; uploaded again only if the image behind the id changed.
  GLuint by_id(int id, const std::shared_ptr<const Image>& image);

 private:
  struct ById {
    std::shared_ptr<const Image> image;
    GlTexture texture;
  };
  std::map<std::string, GlTexture> by_path_;
  std::map<int, ById> by_id_;
};

// Uploads an image with mipmaps, repeating in both directions. An image that is a checker of 2 x 2
// uniform squares goes up as that 2 x 2 pattern, sampled nearest: the same squares, at the cost
// of a flat colour rather than of filtering a large image at every pixel.
GlTexture upload_texture(const Image& image);

// The 2 x 2 pattern of an image made of four uniform squares, or nothing for any other image.
std::optional<Image> checker_pattern(const Image& image);

}  // namespace vantorel::render
