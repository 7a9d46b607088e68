/*
 * Tests for the data-aware plumbing: links and sources around in-memory datasets, connection
 * events, and query parameters. The link tests build a chain of dataset, TDataSource and link,
 * move or close the dataset, and then read what the link logged or what a detail table still
 * shows. DetailTable closes that chain by filtering itself whenever its master moves.
 * TestConnection and the event handlers write into one shared string log, so a single comparison
 * checks both which calls happened and their order.
 */
#include "platform/data/data_link.h"

#include <gtest/gtest.h>

#include "platform/data/connection.h"
#include "platform/data/params.h"
#include "platform/data/test_datasets.h"
#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

using testing_support::AllNr;
using testing_support::RecordingLink;

// An in-memory detail that shows the rows whose Owner equals the master's
// Nr, following the master through a TMasterDataLink.
class DetailTable : public TMemDataSet {
 public:
  TMasterDataLink master{this};
  std::string owner;

  DetailTable() {
    FieldDefs().Add("Nr", ftInteger);
    FieldDefs().Add("Owner", ftString, 10);
    // The master's key is stored before the filter goes on, because the filter callback compares
    // every candidate row with owner.
    master.OnMasterChange = [this](TMasterDataLink& link) {
      owner = link.Fields()[0]->AsString();
      SetFiltered(true);
    };
    master.OnMasterDisable = [this](TMasterDataLink&) { SetFiltered(false); };
    SetOnFilterRecord([this](TDataSet& d, bool& accept) { accept = d.FieldByName("Owner").AsString() == owner; });
  }
  TDataSource* GetDataSource() const override { return master.DataSource(); }
};

TEST(MasterDataLink, DetailFollowsTheMasterAsItScrolls) {
  TMemDataSet masters;
  testing_support::DefineNrName(masters);
  masters.Open();
  testing_support::AppendRows(masters, 1, 3);
  TDataSource master_source;
  master_source.SetDataSet(&masters);
  DetailTable details;
  details.Open();
  // Owner cycles through 1, 2, 3: rows 0 and 3 belong to master 1, rows 1 and 4 to master 2, rows
  // 2 and 5 to master 3.
  for (int i = 0; i < 6; ++i) details.AppendRecord({Variant(int32_t{i}), Variant(std::to_string(i % 3 + 1))});
  details.master.SetFieldNames("Nr");
  details.master.SetDataSource(&master_source);

  masters.First();
  EXPECT_EQ(AllNr(details), "0 3");
  masters.Next();
  EXPECT_EQ(AllNr(details), "1 4");
  masters.Last();
  EXPECT_EQ(AllNr(details), "2 5");
  EXPECT_EQ(details.RecordCount(), 2);
  masters.Close();
  EXPECT_EQ(details.RecordCount(), 6) << "master closed: detail unfiltered";
  masters.Open();  // links see the master only once its fields exist
  // The new master row again has Nr 1, so the detail must filter back to rows 0 and 3.
  testing_support::AppendRows(masters, 1, 1);
  EXPECT_EQ(AllNr(details), "0 3");
}

TEST(DataSource, IsLinkedToFindsACycle) {
  DetailTable a, b;
  TDataSource src_a, src_b;
  src_a.SetDataSet(&a);
  src_b.SetDataSet(&b);
  // Following b's master source leads to src_a, so src_a is linked to b. Table a has no master, so
  // the chain from it is empty and neither source is linked to it.
  b.master.SetDataSource(&src_a);  // b follows a
  EXPECT_TRUE(src_a.IsLinkedTo(&b));
  EXPECT_FALSE(src_b.IsLinkedTo(&a));
  EXPECT_FALSE(src_a.IsLinkedTo(&a));
  TDataSource src_c;
  src_c.SetDataSet(&a);
  // Pointing a's own source at b would close the loop.
  EXPECT_THROW(src_a.SetDataSet(&b), EDatabaseError);
  // The refused assignment must leave the previous dataset attached.
  EXPECT_EQ(src_a.DataSet(), &a);
}

TEST(DataSource, LinksSeeStateChangesAndTheDatasetGoingAway) {
  RecordingLink link;
  TDataSource src;
  link.SetDataSource(&src);
  {
    TMemDataSet ds;
    testing_support::DefineNrName(ds);
    src.SetDataSet(&ds);
    ds.Open();
    EXPECT_TRUE(link.Active());
    ds.Append();
    EXPECT_TRUE(link.Editing());
    ds.Cancel();
  }
  // The dataset died at the end of the block, and its destructor set the dataset of the source to
  // null.
  EXPECT_EQ(src.DataSet(), nullptr);
  EXPECT_FALSE(link.Active());
  // The first entry comes from opening, the last from losing the dataset.
  EXPECT_EQ(link.log.front(), "ActiveChanged");
  EXPECT_EQ(link.log.back(), "ActiveChanged");
}

TEST(DataLink, BlockReadScrollsWithoutTellingTheLinks) {
  TMemDataSet ds;
  testing_support::DefineNrName(ds);
  ds.Open();
  testing_support::AppendRows(ds, 1, 20);
  TDataSource src;
  src.SetDataSet(&ds);
  RecordingLink link;
  link.SetBufferCount(4);
  link.SetDataSource(&src);
  ds.First();
  link.Clear();
  ds.SetBlockReadSize(10);
  EXPECT_EQ(ds.State(), dsBlockRead);
  int sum = 0;
  // Rows 1 to 20 add up to 20 * 21 / 2 = 210. The loop ends when Next fails on row 20, so the
  // cursor stays there.
  for (; !ds.Eof(); ds.Next()) sum += ds.FieldByName("Nr").AsInteger();
  EXPECT_EQ(sum, 210);
  EXPECT_TRUE(link.log.empty());
  ds.SetBlockReadSize(0);
  EXPECT_EQ(ds.State(), dsBrowse);
  // Leaving block read resynchronizes the buffers, which sends the links one data set change for
  // the whole scan.
  EXPECT_EQ(link.log, (std::vector<std::string>{"DataSetChanged"}));
  // Two steps back from row 20 give row 18, which shows that the window was rebuilt around the
  // cursor.
  EXPECT_EQ(link.MoveBy(-2), -2);
  EXPECT_EQ(ds.FieldByName("Nr").AsInteger(), 18);
}

class TestConnection : public TCustomConnection {
 public:
  // Not owned; the log must outlive the connection.
  std::vector<std::string>* log;
  explicit TestConnection(std::vector<std::string>* l) : log(l) {}

 protected:
  void DoConnect() override {
    log->push_back("DoConnect");
    connected_ = true;
  }
  void DoDisconnect() override {
    log->push_back("DoDisconnect");
    connected_ = false;
  }
  bool GetConnected() const override { return connected_; }

 private:
  bool connected_ = false;
};

TEST(CustomConnection, OpenAndCloseRunTheHooksBetweenTheFourEvents) {
  std::vector<std::string> log;
  TestConnection conn(&log);
  auto add = [&](const char* s) { return [&log, s](TCustomConnection&) { log.push_back(s); }; };
  conn.BeforeConnect = add("BeforeConnect");
  conn.AfterConnect = add("AfterConnect");
  conn.BeforeDisconnect = add("BeforeDisconnect");
  conn.AfterDisconnect = add("AfterDisconnect");
  TMemDataSet ds;
  conn.RegisterClient(&ds, [&](TCustomConnection&, bool on) { log.push_back(on ? "client on" : "client off"); });
  EXPECT_EQ(conn.DataSetCount(), 1);
  EXPECT_EQ(conn.GetDataSet(0), &ds);
  conn.Open();
  // Opening an open connection must add nothing to the log.
  conn.Open();
  conn.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "DoConnect", "client on", "AfterConnect",
                                           "BeforeDisconnect", "client off", "DoDisconnect", "AfterDisconnect"}));
  conn.UnRegisterClient(&ds);
  EXPECT_EQ(conn.DataSetCount(), 0);
}

TEST(Params, ParamByNameOfAMissingNameNamesTheOwner) {
  TComponent query;
  query.SetName("QryWatcher");
  TParams named(&query), bare;
  named.CreateParam(ftString, "ItemId");
  // The lookup ignores case.
  EXPECT_EQ(&named.ParamByName("itemid"), named.Items(0));
  // The owner's name prefixes the message; without an owner the text stands alone.
  for (auto [params, text] : {std::pair<TParams*, const char*>{&named, "QryWatcher: Parameter 'Id' nicht gefunden"},
                              {&bare, "Parameter 'Id' nicht gefunden"}}) {
    try {
      params->ParamByName("Id");
      ADD_FAILURE();
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message, text);
    }
  }
}

TEST(Params, TypesFollowTheSettersAndTheValueTags) {
  TParams params;
  TParam* p = params.AddParam();
  p->SetName("A");
  EXPECT_FALSE(p->Bound());
  p->SetAsInteger(5);
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_EQ(p->Value().Type(), VarType::Int32);
  p->SetAsBoolean(true);
  EXPECT_EQ(p->AsString(), "Wahr");
  TParam* q = params.CreateParam(ftUnknown, "B");
  // The 16-bit tag of the value turns the unknown type into ftSmallint; clearing the value below
  // keeps that type.
  q->SetValue(Variant(int16_t{3}));
  EXPECT_EQ(q->DataType(), ftSmallint);
  q->Clear();
  EXPECT_TRUE(q->IsNull());
  EXPECT_TRUE(q->Value().IsNull());
  EXPECT_EQ(q->DataType(), ftSmallint);

  TParams other;
  other.CreateParam(ftUnknown, "b")->SetAsString("x");
  other.CreateParam(ftUnknown, "C")->SetAsInteger(1);
  // Values are matched by name without regard to case: "b" fills B, which keeps its own spelling,
  // and C is not added because params has no such entry.
  params.AssignValues(other);
  EXPECT_EQ(params.ParamByName("B").Value(), Variant("x"));
  EXPECT_EQ(params.ParamByName("B").Name(), "B");
  EXPECT_EQ(params.FindParam("C"), nullptr);
  // Several names give an array in the order asked, so index 1 is B.
  Variant both = params.ParamValues("A;B");
  ASSERT_TRUE(both.IsArray());
  EXPECT_EQ(both.AsArray()[1], Variant("x"));
}

}  // namespace
}  // namespace plat
