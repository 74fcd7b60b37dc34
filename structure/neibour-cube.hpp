#pragma once

namespace quillax {}
