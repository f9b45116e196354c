#include "terminal/screen/date_time.h"

namespace molt {

namespace {
void storeTwoDigits(uint8_t* cell, unsigned value) {
    cell[0] = static_cast<uint8_t>('0' + value / 10 % 10);
    cell[1] = static_cast<uint8_t>('0' + value % 10);
}
}  // namespace

void refreshDateTime(Dos& dos, uint8_t field[18]) {
    const DosDate date = dos.getDate();
    storeTwoDigits(field + 0, date.day);
    storeTwoDigits(field + 3, date.month);
    storeTwoDigits(field + 6, date.year % 100);
    const DosTime time = dos.getTime();
    storeTwoDigits(field + 10, time.hours);
    storeTwoDigits(field + 13, time.minutes);
    storeTwoDigits(field + 16, time.seconds);
}

}  // namespace molt
