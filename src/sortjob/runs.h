#pragma once

namespace zkl {}  // namespace zkl
