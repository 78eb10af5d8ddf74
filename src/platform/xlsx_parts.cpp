/*
 * Supplies the fixed XML text of the workbook package and builds the two pieces that depend on
 * run-time values, the core properties and the opening of the shared strings. The parts refer to
 * one another by path and relationship id, so a renamed path or id has to change in each text that
 * mentions it. The worksheet and the shared strings come as a head and a tail, between which the
 * writer puts its own elements.
 */
#include "platform/xlsx_parts.h"

#include <array>

#include "platform/time_text.h"

namespace xlsx {
namespace {

// These are macros rather than constants because adjacent string literals join at compile time,
// which lets each part be a single constexpr text. The declaration has to be the very start of a
// part.
#define XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
#define MAIN_NS "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
#define REL_NS "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
#define PACKAGE_REL_NS "http://schemas.openxmlformats.org/package/2006/relationships"
#define OFFICE_CT "application/vnd.openxmlformats-officedocument."

// Both .rels parts get their type from the extension default; the other parts are named one by
// one, with a leading slash that the paths in kFixedParts do not have.
constexpr std::string_view kContentTypes =
    XML_DECLARATION
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" OFFICE_CT "spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" OFFICE_CT "spreadsheetml.worksheet+xml\"/>"
    "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" OFFICE_CT "spreadsheetml.sharedStrings+xml\"/>"
    "<Override PartName=\"/xl/styles.xml\" ContentType=\"" OFFICE_CT "spreadsheetml.styles+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" ContentType=\"" OFFICE_CT "extended-properties+xml\"/>"
    "</Types>";

// Targets here resolve from the package root, so they carry the xl/ or docProps/ folder.
constexpr std::string_view kPackageRels =
    XML_DECLARATION
    "<Relationships xmlns=\"" PACKAGE_REL_NS "\">"
    "<Relationship Id=\"rId1\" Type=\"" REL_NS "/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"" PACKAGE_REL_NS "/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"" REL_NS "/extended-properties\" Target=\"docProps/app.xml\"/>"
    "</Relationships>";

constexpr std::string_view kAppProperties =
    XML_DECLARATION
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
    "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
    "<Application>gatesync</Application>"
    "</Properties>";

// The r:id of the sheet must match the worksheet's Id in kWorkbookRels; that link, not the sheet's
// name, leads to the worksheet part.
constexpr std::string_view kWorkbook =
    XML_DECLARATION
    "<workbook xmlns=\"" MAIN_NS "\" xmlns:r=\"" REL_NS "\">"
    "<bookViews><workbookView activeTab=\"0\"/></bookViews>"
    "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
    "</workbook>";

// Targets here resolve from the folder of workbook.xml, so worksheets/sheet1.xml means
// xl/worksheets/sheet1.xml.
constexpr std::string_view kWorkbookRels =
    XML_DECLARATION
    "<Relationships xmlns=\"" PACKAGE_REL_NS "\">"
    "<Relationship Id=\"rId1\" Type=\"" REL_NS "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"" REL_NS "/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"" REL_NS "/styles\" Target=\"styles.xml\"/>"
    "</Relationships>";

// Each count must equal the number of elements inside it. Cells without a style attribute use
// format 0, the single entry of cellXfs, which in turn points at font, fill and border 0.
constexpr std::string_view kStyles =
    XML_DECLARATION
    "<styleSheet xmlns=\"" MAIN_NS "\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

// The size is written out: with fewer entries than 6 the rest would be filled with null paths, and
// with more the code would not compile. Core properties, worksheet and shared strings are absent
// because their content varies.
constexpr std::array<Part, 6> kFixedParts = {{
    {"[Content_Types].xml", kContentTypes},
    {"_rels/.rels", kPackageRels},
    {"docProps/app.xml", kAppProperties},
    {"xl/workbook.xml", kWorkbook},
    {"xl/_rels/workbook.xml.rels", kWorkbookRels},
    {"xl/styles.xml", kStyles},
}};

}  // namespace

// Leaves worksheet and sheetData open for the rows; kWorksheetTail closes both in reverse order.
// The schema fixes the order of the elements, with the views and format before sheetData.
const std::string_view kWorksheetHead =
    XML_DECLARATION
    "<worksheet xmlns=\"" MAIN_NS "\" xmlns:r=\"" REL_NS "\">"
    "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
    "<sheetFormatPr defaultRowHeight=\"15\"/>"
    "<sheetData>";
const std::string_view kWorksheetTail = "</sheetData></worksheet>";
// Closes the sst element that SharedStringsHead opens.
const std::string_view kSharedStringsTail = "</sst>";

// The span views an array with static lifetime, so it stays valid for the whole run.
std::span<const Part> FixedParts() { return kFixedParts; }

std::string CorePropertiesXml(std::time_t created) {
  // The Z is literal text that declares UTC, so the time has to be formatted in UTC too: a
  // `created` of 0 gives 1970-01-01T00:00:00Z.
  const std::string when = base::FormatTime(created, "%Y-%m-%dT%H:%M:%SZ", true);
  std::string xml =
      XML_DECLARATION
      "<cp:coreProperties "
      "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
      "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  // Both elements take the same text, so the two times cannot differ. The dcterms prefix in the
  // names and in the type value relies on the namespace declared on the root element.
  for (const char* element : {"dcterms:created", "dcterms:modified"}) {
    xml += std::string("<") + element + " xsi:type=\"dcterms:W3CDTF\">" + when + "</" +
           element + ">";
  }
  return xml + "</cp:coreProperties>";
}

// Both totals stand in the opening tag, so it can be built only once the last cell is counted.
// Five cells sharing three different texts give a count of 5 and a uniqueCount of 3.
std::string SharedStringsHead(uint64_t count, uint64_t unique_count) {
  return XML_DECLARATION "<sst xmlns=\"" MAIN_NS "\" count=\"" + std::to_string(count) +
         "\" uniqueCount=\"" + std::to_string(unique_count) + "\">";
}

}  // namespace xlsx
