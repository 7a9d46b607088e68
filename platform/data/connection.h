// TCustomConnection: a component that connects to a data store and that
// datasets register with as clients.
//
// Open/Close (Connected) run BeforeConnect, DoConnect, AfterConnect and
// BeforeDisconnect, DoDisconnect, AfterDisconnect in that order; clients
// registered with a callback hear of each change (true on connect, before
// AfterConnect; false on disconnect, before DoDisconnect). Closing the
// datasets on disconnect is the derived connection's own business.
#pragma once

#include <functional>
#include <vector>

#include "platform/rtl/component.h"

namespace plat {

class TDataSet;

class TCustomConnection : public TComponent {
 public:
  using TConnectChangeEvent = std::function<void(TCustomConnection& sender, bool connecting)>;
  using TNotifyEvent = std::function<void(TCustomConnection& sender)>;

  explicit TCustomConnection(TComponent* owner = nullptr);
  ~TCustomConnection() override;

  bool Connected() const { return GetConnected(); }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  // Datasets among the clients.
  virtual int DataSetCount() const { return static_cast<int>(datasets_.size()); }
  virtual TDataSet* GetDataSet(int index) const { return datasets_.at(static_cast<size_t>(index)); }
  // A client that is a dataset also counts as one of DataSets.
  void RegisterClient(TComponent* client, TConnectChangeEvent event = nullptr);
  void UnRegisterClient(TComponent* client);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() const { return false; }
  void SendConnectEvent(bool connecting);

 private:
  struct Client {
    TComponent* client;
    TConnectChangeEvent event;
  };
  std::vector<Client> clients_;
  std::vector<TDataSet*> datasets_;
};

}  // namespace plat
