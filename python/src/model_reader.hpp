// The models of a file read one after another in one pass, each as a
// StructureHandle, and the count of a file's models.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "structure/reading_state.hpp"
#include "structure/records.hpp"

namespace quillax::python {

namespace py = pybind11;

class StructureHandle;

class ModelReader {
 public:
  // Opens the file: OSError for a path that cannot be read.
  ModelReader(const std::string& path, py::object path_object, bool keep_hydrogens);
  ~ModelReader();
  ModelReader(const ModelReader&) = delete;
  ModelReader& operator=(const ModelReader&) = delete;

  // The next model, or None after the last. quillax.Error for a fatal
  // report (the reader then ends).
  py::object next();
  // Closes the file; next() gives None from then on.
  void close();

  // The number of models of a file, read through once.
  static int count(const std::string& path, py::object path_object);

 private:
  // The next model's structure, or none; under the library lock.
  StructureFile* read_next();
  void reopen();
  void close_stream();

  std::string path_;
  py::object path_object_;
  int options_;
  bool hydrogens_;
  FILE* stream_ = nullptr;
  std::unique_ptr<quillax::ModelReader> models_of_stream_;  // the library's, on stream_
  bool ended_ = false;
  int models_ = 0;  // models given so far
  int label_ = 0;   // the number of the model given last
  std::uint64_t generation_ = 0;
};

}  // namespace quillax::python
