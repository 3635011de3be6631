// An operator's data-source answer, under any status: read as JSON or as text, then sent to the
// page, which must receive JSON.

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/launchercfg/api.h"
#include "testing/fuzz/fuzz.h"

namespace qv::fuzz {

void datasource(std::string_view data) {
  for (std::int64_t status : {200, 404}) {
    launchercfg::APIResult r;
    r.Status = status;
    launchercfg::readAnswer(data, r);
    expect(r.Text.size() <= launchercfg::kMaxAPIText, "an answer's text above its limit");
    std::string w = json::write(r);
    expect(json::parse(w).has_value(), "a data-source result for the page is not JSON");
  }
}

}  // namespace qv::fuzz
