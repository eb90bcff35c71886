// Random operations on a record file checked against an in-memory model: a
// multimap keeps equal keys in arrival order, as the key index does.
#include "DbTestSupport.h"

#include "foundation/db/DB_CTree.h"
#include "foundation/db/Table.h"

#include <iterator>
#include <map>
#include <random>
#include <string>

using dbtest::MakeErr;
using dbtest::TempDir;

namespace {

using ErrTable = Table<ERR, DB_CTree>;
using Model = std::multimap<std::string, std::string>;

// Walks file and model in step, so order counts as well as content: keys as strings (k10 before
// k2), equal keys by arrival. A failed ASSERT leaves only this function, and the caller's loop
// goes on.
void ExpectSameContents(ErrTable& table, const Model& model)
{
    auto it = model.begin();
    // Any nonzero code ends the walk, so a walk that stops early shows up below as missing
    // records.
    for (int rc = table.First(); rc == 0; rc = table.Next(), ++it) {
        ASSERT_NE(it, model.end()) << "the file holds more records than the model";
        ERR err;
        ASSERT_EQ(table.Read(&err), k_iDbOk);
        ASSERT_EQ(err.szErrorID, it->first);
        ASSERT_EQ(err.szData, it->second);
    }
    EXPECT_EQ(it, model.end()) << "the file holds fewer records than the model";
}

TEST(StoreModel, RandomOperationsAgreeWithAMultimap)
{
    TempDir dir;
    testing::internal::CaptureStdout();
    ErrTable table(dir.File("model").c_str());
    ASSERT_EQ(table.Error(), k_iDbOk);
    Model model;
    // The fixed seed gives the same operations on each run, so a failure can be repeated.
    std::mt19937 random(20261214);
    // Only 40 keys over 3000 steps, about 75 steps a key, so duplicates build up.
    auto randomKey = [&] { return "k" + std::to_string(random() % 40); };

    for (int step = 0; step < 3000; ++step) {
        const std::string key = randomKey();
        // The step number makes each value unique, which tells records with equal keys apart.
        const std::string value = "v" + std::to_string(step);
        switch (random() % 5) {
        case 0:
        case 1:
            ASSERT_EQ(table.Append(key.c_str(), MakeErr(key.c_str(), value.c_str())), k_iDbOk);
            model.emplace(key, value);
            break;
        // An update changes one record, leaving others of its key alone, or adds one when the key
        // is absent.
        case 2: {
            ASSERT_EQ(table.Update(key.c_str(), MakeErr(key.c_str(), value.c_str())), k_iDbOk);
            auto found = model.find(key);
            if (found != model.end())
                found->second = value;
            else
                model.emplace(key, value);
            break;
        }
        case 3: {
            auto found = model.find(key);
            ASSERT_EQ(table.Delete(key.c_str()), found != model.end() ? 0 : -3) << key;
            // Erasing by iterator removes one record; erasing by key would drop all its
            // duplicates.
            if (found != model.end())
                model.erase(found);
            break;
        }
        default: {
            auto found = model.find(key);
            ERR err;
            ASSERT_EQ(table.GetRec(key.c_str(), &err), found != model.end() ? 0 : -3) << key;
            if (found != model.end()) {
                ASSERT_EQ(err.szData, found->second);
            }
            break;
        }
        }
        // Compares after steps 0, 500 and so on to 2500; the call after the loop covers the rest.
        if (step % 500 == 0)
            ExpectSameContents(table, model);
    }
    ExpectSameContents(table, model);
    EXPECT_EQ(table.RecordCount(), static_cast<long>(model.size()));
    testing::internal::GetCapturedStdout();
}

}  // namespace
