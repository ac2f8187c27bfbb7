#!/usr/bin/python3
"""Writes the Office fixtures of the converter's integration tests into the folder given,
with writers other than LibreOffice: python-docx, openpyxl and odfpy."""
import os
import sys
import zipfile

import docx
import openpyxl
from docx.enum.section import WD_ORIENT
from docx.shared import Mm
from odf.opendocument import OpenDocumentSpreadsheet, OpenDocumentText
from odf.table import Table, TableCell, TableRow
from odf.text import P

out = sys.argv[1]


def path(name):
    return os.path.join(out, name)


# A text document with a portrait and a landscape section.
doc = docx.Document()
first = doc.sections[0]
first.page_width, first.page_height = Mm(210), Mm(297)
doc.add_paragraph("Portrait section text")
second = doc.add_section()
second.orientation = WD_ORIENT.LANDSCAPE
second.page_width, second.page_height = Mm(297), Mm(210)
doc.add_paragraph("Landscape section text")
doc.save(path("sections.docx"))

# Sheets of 1 page, a hidden one, 0 pages (empty) and 2 pages; names with "|", Thai and Arabic.
book = openpyxl.Workbook()
one = book.active
one.title = "One|Page"
one["A1"] = "first sheet text"
hidden = book.create_sheet("Hidden")
hidden["A1"] = "hidden sheet text"
hidden.sheet_state = "hidden"
book.create_sheet("Empty")
two = book.create_sheet("ไทย عربي")
for row in range(1, 90):
    two.cell(row=row, column=1, value=f"last sheet row {row}")
book.save(path("sheets.xlsx"))

# 30 columns x 200 rows: several pages wide and long as the file stands.
big = openpyxl.Workbook()
sheet = big.active
sheet.title = "Big"
for row in range(1, 201):
    for col in range(1, 31):
        sheet.cell(row=row, column=col, value=f"C{col}R{row}")
big.save(path("big.xlsx"))

# A few cells with gridlines switched on in the file.
grid = openpyxl.Workbook()
sheet = grid.active
sheet.title = "Grid"
for row in range(1, 31):
    for col in range(1, 9):
        sheet.cell(row=row, column=col, value=row * col)
sheet.print_options.gridLines = True
grid.save(path("grid.xlsx"))

# Truncated files: neither opens.
for name in ("sections.docx", "sheets.xlsx"):
    with open(path(name), "rb") as f:
        data = f.read()
    with open(path("truncated-" + name), "wb") as f:
        f.write(data[: len(data) // 3])

# The OpenDocument twins.
text = OpenDocumentText()
text.text.addElement(P(text="Portrait section text"))
text.save(path("twin.odt"))
calc = OpenDocumentSpreadsheet()
for name, rows in (("One|Page", ["first sheet text"]), ("ไทย عربي", [f"last sheet row {r}" for r in range(1, 90)])):
    table = Table(name=name)
    for value in rows:
        tr = TableRow()
        cell = TableCell(valuetype="string")
        cell.addElement(P(text=value))
        tr.addElement(cell)
        table.addElement(tr)
    calc.spreadsheet.addElement(table)
calc.save(path("twin.ods"))

# A text document whose on-load macro writes a marker file next to the fixtures: it must
# run on neither road.
marker = path("macro-ran")
plain = OpenDocumentText()
plain.text.addElement(P(text="A document with an on-load macro"))
plain.save(path("onload-plain.odt"))
module = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">\n'
    '<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1" '
    'script:language="StarBasic">Sub OnLoad\n'
    "Dim n As Integer\n"
    "n = FreeFile\n"
    f'Open "{marker}" For Output As #n\n'
    'Print #n, "ran"\n'
    "Close #n\n"
    "End Sub\n</script:module>"
)
index = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<!DOCTYPE library:libraries PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "libraries.dtd">\n'
    '<library:libraries xmlns:library="http://openoffice.org/2000/library" xmlns:xlink="http://www.w3.org/1999/xlink">\n'
    ' <library:library library:name="Standard" library:link="false"/>\n</library:libraries>\n'
)
descriptor = (
    '<?xml version="1.0" encoding="UTF-8"?>\n'
    '<!DOCTYPE library:library PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "library.dtd">\n'
    '<library:library xmlns:library="http://openoffice.org/2000/library" library:name="Standard" '
    'library:readonly="false" library:passwordprotected="false">\n'
    ' <library:element library:name="Module1"/>\n</library:library>\n'
)
listener = (
    "<office:scripts><office:event-listeners>"
    '<script:event-listener script:language="ooo:script" script:event-name="dom:load" '
    'xlink:type="simple" xlink:href="vnd.sun.star.script:Standard.Module1.OnLoad?language=Basic&amp;location=document"/>'
    "</office:event-listeners></office:scripts>"
)
with zipfile.ZipFile(path("onload-plain.odt")) as src, zipfile.ZipFile(path("onload.odt"), "w") as dst:
    for item in src.infolist():
        data = src.read(item.filename)
        if item.filename == "content.xml":
            text = data.decode("utf-8")
            head = text.index("<office:document-content")
            end = text.index(">", head)
            if "xmlns:script=" not in text[head:end]:
                text = text[:end] + ' xmlns:script="urn:oasis:names:tc:opendocument:xmlns:script:1.0"' + text[end:]
                end = text.index(">", head)
            if "xmlns:xlink=" not in text[head:end]:
                text = text[:end] + ' xmlns:xlink="http://www.w3.org/1999/xlink"' + text[end:]
                end = text.index(">", head)
            text = text[: end + 1] + listener + text[end + 1 :]
            data = text.encode("utf-8")
        elif item.filename == "META-INF/manifest.xml":
            text = data.decode("utf-8")
            entries = "".join(
                f'<manifest:file-entry manifest:full-path="{name}" manifest:media-type="text/xml"/>'
                for name in ("Basic/script-lc.xml", "Basic/Standard/script-lb.xml", "Basic/Standard/Module1.xml")
            )
            text = text.replace("</manifest:manifest>", entries + "</manifest:manifest>")
            data = text.encode("utf-8")
        dst.writestr(item, data)
    dst.writestr("Basic/script-lc.xml", index)
    dst.writestr("Basic/Standard/script-lb.xml", descriptor)
    dst.writestr("Basic/Standard/Module1.xml", module)
os.remove(path("onload-plain.odt"))
