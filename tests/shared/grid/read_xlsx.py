"""Reads an exported workbook with an independent reader and prints what a spreadsheet program
sees: the sheet names and, per row, each cell's type ("n" number, "s" text, "d" date) and value
(a date as ISO-8601 text), as JSON."""
import json
import sys

import openpyxl

workbook = openpyxl.load_workbook(sys.argv[1])
sheet = workbook.worksheets[0]
rows = []
for row in sheet.iter_rows():
    cells = []
    for cell in row:
        kind = None if cell.value is None else ("n" if cell.data_type == "n" else cell.data_type)
        value = cell.value.isoformat() if hasattr(cell.value, "isoformat") else cell.value
        cells.append({"t": kind, "v": value})
    rows.append(cells)
print(json.dumps({"sheets": workbook.sheetnames, "rows": rows}, ensure_ascii=False))
