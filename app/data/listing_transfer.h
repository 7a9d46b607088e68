// The listing transfer between the results table, the watch list and the
// descriptions: a listing is copied between a dataset row and a TAuction
// with the markers the rest of the program relies on (a price of 0 is no
// price; -1 is "no value from the marketplace" for the feedback and the
// shipping cost; DatRefresh 0 means the listing was never refreshed).
// Values a rule leaves out keep what the TAuction or the row held.
//
// Counts above 32,767 are written as 32,767 into the watch list's SMALLINT
// columns (Quantity, QuantitySold, BidCount), which would refuse them.
#pragma once

#include <string>

#include "app/core/records.h"
#include "app/data/dm_database.h"

namespace hammerlook {

// The current row of QryResults (and its QryDescrResults description).
void ReadAuctionFromResults(TDMDB& DMDB, TAuction& Auction);
// The current row of QryWatcher (and its Descr description). WatcherCatId
// and RecentListing are not read.
void ReadAuctionFromWatcher(TDMDB& DMDB, TAuction& Auction);
// The Descr row of the watched article WatcherId, when there is one.
void ReadWatcherDescription(TDMDB& DMDB, TAuction& Auction, const std::string& WatcherId);
// Into the current row of a Watcher dataset (QryWatcher or
// QryWatcherFindByItemId) in insert or edit state; the caller posts.
// WatcherCatId, Bemerk and Id are never written.
void WriteAuctionToWatcher(const TAuction& Auction, plat::TDataSet& DataSet);
// Edits the Descr row of WatcherId, or inserts one; posts.
void SaveWatcherDescription(TDMDB& DMDB, const TAuction& Auction, const std::string& WatcherId);
// Edits the QryDescrResults row of ResultsId, or inserts one; posts.
void SaveResultDescription(TDMDB& DMDB, const TAuction& Auction, const std::string& ResultsId);

}  // namespace hammerlook
