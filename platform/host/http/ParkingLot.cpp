/*
 * Holds the set of live parks and a closed flag under one mutex. Once closeAll() has run, no new
 * park can enter, and waitEmpty() can block until the last park present has left.
 */
#include "ParkingLot.h"

std::shared_ptr<ConnectionPark> ParkingLot::enter(MHD_Connection* connection) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return nullptr;
    auto park = std::make_shared<ConnectionPark>(connection);
    parks.insert(park);
    return park;
}

void ParkingLot::leave(const std::shared_ptr<ConnectionPark>& park) {
    park->close();
    std::lock_guard<std::mutex> lock(mutex);
    parks.erase(park);
    // Only the departure of the last park signals, which is the one condition waitEmpty() waits
    // for.
    if (parks.empty())
        emptied.notify_all();
}

void ParkingLot::tickAll(bool keepAlive) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& park : parks) {
        // A keep-alive turn ticks each park; any other turn only wakes it to check its deadline.
        if (keepAlive)
            park->tick();
        else
            park->wake();
    }
}

void ParkingLot::closeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
    for (const auto& park : parks)
        park->close();
}

bool ParkingLot::waitEmpty(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns true at once when the set is already empty; it returns false if the timeout passes
    // with parks still in it.
    return emptied.wait_for(lock, timeout, [this]() { return parks.empty(); });
}

bool ParkingLot::isClosed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
}
