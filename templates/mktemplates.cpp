// Writes the statistics report template: the heading cell "Title", two empty rows under
// it where the report puts the period and the crates, a row of column captions and under
// it the row of "Main.<field>" placeholders that the report fills.
#include <xlsxwriter.h>

#include <cstdio>

namespace {

struct Column
{
    const char *caption;
    const char *field;
    double width;
};

const Column kColumns[] = {
    {"Дата и время", "Main.eventdate", 19},
    {"Название пункта связи", "Main.name", 26},
    {"Зав.№", "Main.serno", 8},
    {"Тракт", "Main.trakt", 6},
    {"Синхронизация", "Main.sename", 24},
    {"Синхр.", "Main.syncvalue", 8},
    {"Сверхцикл", "Main.ssename", 24},
    {"Св.цикл", "Main.ssyncvalue", 8},
    {"Канал управления", "Main.csname", 24},
    {"Упр.", "Main.csyncvalue", 8},
    {"CRC синхронизация", "Main.crcsename", 24},
    {"CRC Синхр.", "Main.crcsyncvalue", 10},
    {"CRC передача", "Main.crctename", 24},
    {"Ош.пер", "Main.crctxvalue", 8},
    {"CRC прием", "Main.crcrename", 24},
    {"Ош.пр.", "Main.crcrxvalue", 8},
    {"Кош", "Main.Koeff", 9},
};

}   // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vel_mktemplates FILE.xlsx\n");
        return 2;
    }
    lxw_workbook *wb = workbook_new(argv[1]);
    if (!wb)
        return 1;
    lxw_worksheet *ws = workbook_add_worksheet(wb, "Статистика");
    lxw_format *caption = workbook_add_format(wb);
    format_set_bold(caption);
    format_set_text_wrap(caption);
    lxw_format *placeholder = workbook_add_format(wb);
    format_set_font_color(placeholder, LXW_COLOR_GRAY);
    worksheet_write_string(ws, 0, 0, "Title", nullptr);
    lxw_col_t col = 0;
    for (const Column &c : kColumns) {
        worksheet_set_column(ws, col, col, c.width, nullptr);
        worksheet_write_string(ws, 4, col, c.caption, caption);
        worksheet_write_string(ws, 5, col, c.field, placeholder);
        ++col;
    }
    const lxw_error e = workbook_close(wb);
    if (e != LXW_NO_ERROR) {
        std::fprintf(stderr, "vel_mktemplates: %s\n", lxw_strerror(e));
        return 1;
    }
    return 0;
}
