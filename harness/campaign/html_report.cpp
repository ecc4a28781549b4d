/*
 * Builds the campaign report as one HTML string. The counts per model and the instruction numbers
 * of the SDCs go into a JSON object, which is embedded in the page; the script at the end of the
 * body parses it and draws both charts into svg elements that the markup leaves empty. The table
 * of counts is written directly as HTML, so it shows even where the script does not run. Text for
 * the markup and JSON for the script element need different escaping, hence the two helpers.
 */
#include "html_report.h"

namespace campaign {

using nlohmann::ordered_json;

namespace {

// The page's script: one <rect class="bar"> per model and class, one
// <rect class="sdc-bin"> per bin, each carrying its count in data-count.
constexpr const char* kScript = R"JS(
const data = JSON.parse(document.getElementById('campaign-data').textContent);
const NS = 'http://www.w3.org/2000/svg';
const colours = {masked: '#4c9a2a', sdc: '#d62728', detected: '#1f77b4', crash: '#ff7f0e', hang: '#7f7f7f'};
function element(name, attributes, parent) {
  const e = document.createElementNS(NS, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  parent.appendChild(e);
  return e;
}
function label(text, attributes, parent) { element('text', attributes, parent).textContent = text; }
function drawClasses() {
  const svg = document.getElementById('classes');
  const barWidth = 50, gap = 6, groupGap = 40, top = 20, height = 220;
  const groupWidth = data.classes.length * (barWidth + gap);
  svg.setAttribute('width', 60 + data.models.length * (groupWidth + groupGap));
  svg.setAttribute('height', top + height + 60);
  data.models.forEach((m, g) => {
    const x0 = 50 + g * (groupWidth + groupGap);
    data.classes.forEach((c, i) => {
      const count = m.counts[c], h = m.injections ? height * count / m.injections : 0;
      const x = x0 + i * (barWidth + gap), y = top + height - h;
      const bar = element('rect', {class: 'bar', 'data-model': m.model, 'data-class': c, 'data-count': count,
                                   x: x, y: y, width: barWidth, height: h, fill: colours[c]}, svg);
      element('title', {}, bar).textContent = m.model + ' ' + c + ': ' + count;
      label(String(count), {x: x + barWidth / 2, y: y - 4, 'text-anchor': 'middle', class: 'count'}, svg);
      label(c, {x: x + barWidth / 2, y: top + height + 14, 'text-anchor': 'middle', class: 'axis'}, svg);
    });
    label(m.model + ' (' + m.injections + ')', {x: x0 + groupWidth / 2, y: top + height + 34,
                                                'text-anchor': 'middle', class: 'group'}, svg);
  });
}
function drawSdcs() {
  const svg = document.getElementById('sdc-distribution');
  const bins = new Array(data.sdc_bins).fill(0);
  for (const n of data.sdc_instructions)
    bins[Math.min(data.sdc_bins - 1, Math.floor(n * data.sdc_bins / data.golden_instructions))]++;
  const most = Math.max(1, ...bins), width = 26, top = 20, height = 160;
  svg.setAttribute('width', 60 + data.sdc_bins * width);
  svg.setAttribute('height', top + height + 40);
  bins.forEach((count, b) => {
    const h = height * count / most, x = 50 + b * width;
    const bar = element('rect', {class: 'sdc-bin', 'data-bin': b, 'data-count': count, x: x, y: top + height - h,
                                 width: width - 2, height: h, fill: colours.sdc}, svg);
    element('title', {}, bar).textContent = 'instructions ' + Math.floor(b * data.golden_instructions / data.sdc_bins) +
        '..: ' + count + ' SDCs';
    if (count) label(String(count), {x: x + width / 2 - 1, y: top + height - h - 4, 'text-anchor': 'middle',
                                     class: 'count'}, svg);
  });
  label('0', {x: 50, y: top + height + 16, class: 'axis'}, svg);
  label(String(data.golden_instructions), {x: 50 + data.sdc_bins * width, y: top + height + 16,
                                           'text-anchor': 'end', class: 'axis'}, svg);
}
drawClasses();
drawSdcs();
document.body.setAttribute('data-drawn', 'yes');
)JS";

constexpr const char* kStyle = R"CSS(
body { font-family: sans-serif; margin: 2em; color: #222; }
table { border-collapse: collapse; } td, th { padding: 2px 10px; text-align: right; }
th:first-child, td:first-child { text-align: left; }
svg text { font-size: 11px; } svg text.group { font-size: 13px; font-weight: bold; }
)CSS";

// Makes text fit for element content and double-quoted attributes; a single quote passes
// unchanged. Each input character is looked at once, so the '&' of an entity just added is not
// escaped again: "a<b&c" becomes "a&lt;b&amp;c".
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// JSON inside <script> must not close it: every '<' becomes \u003c.
std::string script_safe(const std::string& json) {
  std::string out;
  // In JSON a '<' can occur only inside a string, where the escape is valid and JSON.parse turns
  // it back into '<', so the script sees the original text.
  for (char c : json) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return out;
}

}  // namespace

std::string html_report(const CampaignFile& file, const std::vector<ModelSummary>& summary) {
  const CampaignIdentity& id = file.identity;
  ordered_json data;
  data["classes"] = ordered_json::array();
  // The script draws the bars in this order and looks up each bar's fill in its `colours` table by
  // the same name, so a renamed or added outcome needs an entry there too.
  for (Outcome o : kOutcomes) data["classes"].push_back(outcome_name(o));
  data["models"] = ordered_json::array();
  for (const auto& s : summary) {
    ordered_json counts = ordered_json::object();
    // The enum value serves as the index, while `counts` is laid out in kOutcomes order, so the
    // two orders must agree here and in the table below.
    for (Outcome o : kOutcomes) counts[outcome_name(o)] = s.counts[static_cast<std::size_t>(o)];
    // A list of pairs that each start with a string becomes a JSON object. The script scales bars
    // by the model's own injections: 30 of 120 gives 220 * 30 / 120 = 55 pixels, so models with
    // different totals compare by share.
    data["models"].push_back({{"model", s.model}, {"injections", s.injections}, {"counts", counts}});
  }
  data["golden_instructions"] = id.golden_instructions;
  data["sdc_bins"] = kSdcBins;
  data["sdc_instructions"] = ordered_json::array();
  // Raw instruction numbers go out and the script bins them. With 1000 golden instructions and 20
  // bins, a flip at 130 lands in floor(130 * 20 / 1000) = bin 2, which covers 100 to 149.
  for (const auto& line : file.lines)
    if (line.outcome == Outcome::sdc) data["sdc_instructions"].push_back(line.instruction);

  std::string title =
      "Fault injection: " + id.kernel + ", " + model_list_name(id.models) + ", seed " + std::to_string(id.seed);
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + escaped(title) +
                     "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n<h1>" + escaped(title) + "</h1>\n<p>" +
                     escaped(id.program) + " (sha256 " + id.program_sha256 + "), " + std::to_string(file.lines.size()) +
                     " injections of " + std::to_string(id.bits) + (id.bits == 1 ? " bit" : " bits") +
                     "; golden run: exit " + std::to_string(id.golden_status) + " after " +
                     std::to_string(id.golden_instructions) + " instructions; hang budget " +
                     std::to_string(id.budget) + " instructions.</p>\n";
  // The script finds this element by its id and sets its width and height from the number of
  // models and classes.
  html += "<h2>Outcome classes per model</h2>\n<svg id=\"classes\" xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";
  html += "<table>\n<tr><th>model</th>";
  for (Outcome o : kOutcomes) html += "<th>" + outcome_name(o) + "</th>";
  html += "<th>total</th></tr>\n";
  for (const auto& s : summary) {
    html += "<tr><td>" + s.model + "</td>";
    for (Outcome o : kOutcomes) html += "<td>" + std::to_string(s.counts[static_cast<std::size_t>(o)]) + "</td>";
    html += "<td>" + std::to_string(s.injections) + "</td></tr>\n";
  }
  html +=
      "</table>\n<h2>SDCs over the run (instruction number of the flip)</h2>\n"
      "<svg id=\"sdc-distribution\" xmlns=\"http://www.w3.org/2000/svg\"></svg>\n";
  // The JSON type keeps the browser from running this element. Entities are not decoded inside a
  // script element, so escaped() would corrupt the data here.
  html += "<script type=\"application/json\" id=\"campaign-data\">" + script_safe(data.dump()) + "</script>\n";
  // This runs as soon as it is parsed, so both svg elements and the data must come before it. Its
  // last statement sets data-drawn on the body, which happens only if both charts were drawn
  // without an exception.
  html += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

}  // namespace campaign
