// TCallbackObjectSlot: one owning slot for an object of the component layer
// that stands for an engine object in user events (the session component
// wrapping an engine session, the database component wrapping an open
// database).
//
// The engine core never names a component type, so the slot holds the object
// type-erased, with the routine that frees it. The engine object that holds
// the slot frees the bound object when it is freed or reset. The object's own
// destructor, when it goes first, releases the slot (Release, which frees
// nothing). Freeing clears the slot before the object's destructor runs, so
// that destructor finds the slot empty.
#pragma once

namespace nimbra {

class TCallbackObjectSlot {
 public:
  using TFreeObject = void (*)(void* Object);

  TCallbackObjectSlot() = default;
  TCallbackObjectSlot(const TCallbackObjectSlot&) = delete;
  TCallbackObjectSlot& operator=(const TCallbackObjectSlot&) = delete;
  ~TCallbackObjectSlot() { Free(); }

  void* Get() const { return FObject; }
  // Frees the object bound before, then binds Object.
  void Bind(void* Object, TFreeObject FreeObject) {
    Free();
    FObject = Object;
    FFreeObject = FreeObject;
  }
  // Empties the slot without freeing the object: it returns to its owner.
  void* Release() {
    void* object = FObject;
    FObject = nullptr;
    FFreeObject = nullptr;
    return object;
  }
  // Frees the bound object, if any.
  void Free() {
    TFreeObject free_object = FFreeObject;
    void* object = Release();
    if (object != nullptr && free_object != nullptr) free_object(object);
  }

 private:
  void* FObject = nullptr;
  TFreeObject FFreeObject = nullptr;
};

}  // namespace nimbra
