#pragma once

namespace zkl::platform {}  // namespace zkl::platform
