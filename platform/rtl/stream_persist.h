// An object that can save itself to a stream and load itself back: the
// source of assignments from objects that write their own description.
#pragma once

namespace plat {

class TStream;

class IStreamPersist {
 public:
  virtual ~IStreamPersist() = default;
  virtual void LoadFromStream(TStream& stream) = 0;
  virtual void SaveToStream(TStream& stream) = 0;
};

}  // namespace plat
