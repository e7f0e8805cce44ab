// A folder read while the system refuses every new thread, the thread pool's first workers included. A
// program of its own: the pool is set up once per process, by its first use, which is this test's.
#include <gtest/gtest.h>


#include "app/library/library.h"
#include "support/files.h"
#include "support/refused_threads.h"

namespace vn {
namespace {


TEST(PoolThreads, AFolderReadWhileNoThreadCanStartStillTakesItsSidecars) {
    vntest::Scratch dir;
    for (int i = 0; i < 40; ++i) {
        const std::string stem = "IMG_" + std::to_string(100 + i);
        vntest::spit(dir / (stem + ".JPG"), "not decoded here");
        vntest::spit(dir / (stem + ".xmp"),
                     "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                     "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                     "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"" +
                         std::to_string(1 + i % 5) + "\"/></rdf:RDF></x:xmpmeta>");
    }
    FolderRead read;
    {
        vntest::RefusedThreads refused;
        read = read_folder(dir.str());
    }
    ASSERT_EQ(read.all_photos.size(), 40u);
    ASSERT_EQ(read.records.meta.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        const std::string photo = dir / ("IMG_" + std::to_string(100 + i) + ".JPG");
        ASSERT_TRUE(read.records.meta.count(photo)) << photo;
        EXPECT_EQ(read.records.meta.at(photo).stars, 1 + i % 5) << photo;
    }
}

}  // namespace
}  // namespace vn
