// The HTML report, opened in a real browser (headless chromium): the page
// draws one bar per model and class with the campaign's counts, and the SDC
// distribution holds every SDC in the bin of its instruction number.
#include "html_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

#include "campaign_fixture.h"
#include "command_output.h"
#include "temp_dir.h"

namespace campaign {
namespace {

// The page as chromium has it after its scripts ran.
std::string dump_dom(const harness::TempDir& dir, const std::string& page) {
  std::vector<std::string> argv{"chromium",
                                "--headless",
                                "--disable-gpu",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--disable-quic",
                                "--user-data-dir=" + (dir.path() / "profile").string()};
  // Chromium refuses to run as root inside its sandbox.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), {"--dump-dom", "file://" + page});
  const auto result = testing_support::run_command(argv);
  EXPECT_EQ(result.status, 0) << "chromium failed";
  return result.out;
}

TEST(HtmlReport, ChromiumDrawsOneBarPerClassWithItsCount) {
  const CampaignFile file = campaign_testing::fixture_campaign(37);
  harness::TempDir dir("campaign-html-test");
  const std::string page = (dir.path() / "report.html").string();
  std::ofstream(page, std::ios::binary) << html_report(file, summarize(file));

  // Expected counts straight from the lines.
  std::map<std::pair<std::string, std::string>, int> expected;
  std::map<int, int> expected_bins;
  for (const auto& line : file.lines) {
    ++expected[{model_name(line.model), outcome_name(line.outcome)}];
    ++expected[{"all", outcome_name(line.outcome)}];
    if (line.outcome == Outcome::sdc)
      ++expected_bins[static_cast<int>(line.instruction * kSdcBins / file.identity.golden_instructions)];
  }

  const std::string dom = dump_dom(dir, page);
  EXPECT_NE(dom.find("data-drawn=\"yes\""), std::string::npos) << "the script did not run to its end";
  const std::regex bar(R"re(<rect class="bar" data-model="([^"]+)" data-class="([^"]+)" data-count="(\d+)")re");
  std::map<std::pair<std::string, std::string>, int> drawn;
  int bars = 0;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), bar); it != std::sregex_iterator(); ++it, ++bars)
    drawn[{(*it)[1], (*it)[2]}] = std::stoi((*it)[3]);
  EXPECT_EQ(bars, 3 * 5) << "reg, mem and all, five classes each";
  for (const std::string model : {"reg", "mem", "all"})
    for (Outcome o : kOutcomes) {
      const auto key = std::make_pair(model, outcome_name(o));
      EXPECT_EQ(drawn[key], expected[key]) << model << " " << outcome_name(o);
    }

  const std::regex bin(R"re(<rect class="sdc-bin" data-bin="(\d+)" data-count="(\d+)")re");
  int bins = 0;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), bin); it != std::sregex_iterator(); ++it, ++bins)
    EXPECT_EQ(std::stoi((*it)[2]), expected_bins[std::stoi((*it)[1])]) << "bin " << (*it)[1];
  EXPECT_EQ(bins, kSdcBins);
}

TEST(HtmlReport, IsOneFileThatFetchesNothing) {
  CampaignFile file = campaign_testing::fixture_campaign(5);
  file.identity.program = "</script><script>alert(1)</script>";  // a hostile path stays text
  std::string html = html_report(file, summarize(file));
  // The SVG namespace is a name, not an address that is fetched.
  const std::string svg_namespace = "http://www.w3.org/2000/svg";
  for (auto at = html.find(svg_namespace); at != std::string::npos; at = html.find(svg_namespace))
    html.erase(at, svg_namespace.size());
  for (const char* reference : {"src=", "href=", "@import", "url(", "http:", "https:"})
    EXPECT_EQ(html.find(reference), std::string::npos) << reference;
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
}

}  // namespace
}  // namespace campaign
