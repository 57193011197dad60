#pragma once
// A simulated camera's capture for the pages: a "capture" message naming the camera and the
// image's size, then the colour image and the depth as a colour map (near red, far blue), each
// as JPEG.
#include <string>

#include "web/frame_stream.h"
#include "web/object_list.h"
#include "web/page_hub.h"
#include "web/server_channel.h"

namespace vantorel::web {

class CameraCapture {
 public:
  CameraCapture(ServerChannel& channel, const PageHub& pages, ObjectList& objects, FrameStream& frames)
      : channel_(channel), pages_(pages), objects_(objects), frames_(frames) {}

  // Throws std::invalid_argument for an object that is not a simulated camera, or one whose
  // images are larger than the viewer shows.
  void capture(const std::string& camera);

 private:
  ServerChannel& channel_;
  const PageHub& pages_;
  ObjectList& objects_;
  FrameStream& frames_;
};

}  // namespace vantorel::web
