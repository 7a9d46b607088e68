/*
 * Runs the connect and disconnect sequences and tells registered clients about them. SetConnected
 * acts only when the requested state differs from GetConnected, and an exception from a step skips
 * the steps after it. Datasets are kept in a second list beside the clients.
 */
#include "platform/data/connection.h"

#include <algorithm>

#include "platform/data/dataset.h"

namespace plat {

TCustomConnection::TCustomConnection(TComponent* owner) : TComponent(owner) {}

TCustomConnection::~TCustomConnection() = default;

void TCustomConnection::SetConnected(bool value) {
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    SendConnectEvent(false);
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::RegisterClient(TComponent* client, TConnectChangeEvent event) {
  if (auto* ds = dynamic_cast<TDataSet*>(client)) {
    // A dataset registered twice is listed once, but gets two client entries and so two callbacks.
    if (std::find(datasets_.begin(), datasets_.end(), ds) == datasets_.end()) datasets_.push_back(ds);
  }
  clients_.push_back({client, std::move(event)});
}

void TCustomConnection::UnRegisterClient(TComponent* client) {
  datasets_.erase(std::remove(datasets_.begin(), datasets_.end(), client), datasets_.end());
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.client == client; }),
                 clients_.end());
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // Iterates a copy, since a callback may register or unregister clients and so invalidate the
  // loop.
  std::vector<Client> clients = clients_;
  for (const Client& c : clients)
    if (c.event) c.event(*this, connecting);
}

}  // namespace plat
