#pragma once

// Files are opened through the file layer; the HTTP code names them File.

#include "base/fs.h"

namespace http {

using File = base::fs::File;

}  // namespace http
