#pragma once
// The viewer's page commands: every message a page may send, the fields it carries with their
// bounds, and the part of the bridge that carries it out.
#include "web/camera_capture.h"
#include "web/cell_editing.h"
#include "web/frame_stream.h"
#include "web/page_command_table.h"
#include "web/view_control.h"
#include "web/workflow_control.h"

namespace vantorel::web {

struct ViewerParts {
  FrameStream& frames;
  ViewControl& view;
  CellEditing& editing;
  WorkflowControl& workflow;
  CameraCapture& cameras;
};

PageCommandTable viewer_commands(const ViewerParts& parts);

}  // namespace vantorel::web
