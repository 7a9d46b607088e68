// The marketplace client's start-up: the application calls it once before
// its first call (repeating it is harmless). It runs curl_global_init and
// registers the transport layer class, the Finding classes, and the Trading
// classes with the picture-upload classes. No static initialiser does any of
// this.
#pragma once

namespace market {

void StartMarketplaceClient();

}  // namespace market
