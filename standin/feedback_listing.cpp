// GET /standin/feedback: the documents stored in the "feedback" collection, oldest first, each as
// stored ({"name", "fields", "createTime", "updateTime"}), so tests can read what a user sent.
#include <httplib.h>

#include <algorithm>

#include "cloud_http.hpp"
#include "routes.hpp"

namespace standin {

void register_feedback_routes(httplib::Server& server) {
  server.Get("/standin/feedback", [](const httplib::Request&, httplib::Response& res) {
    std::vector<Json> found;
    {
      std::lock_guard lock(cloud_state().mutex);
      for (const auto& [path, doc] : cloud_state().documents) {
        if (path.starts_with("feedback/") && path.find('/', 9) == std::string::npos)
          found.push_back(doc);
      }
    }
    std::stable_sort(found.begin(), found.end(), [](const Json& a, const Json& b) {
      return a.value("createTime", std::string()) < b.value("createTime", std::string());
    });
    send_json(res, 200, Json(found));
  });
}

}  // namespace standin
