#pragma once

class TestServer;

// "get_history": pages of the messages and chat events kept in HistoryStore.
void registerHistoryActions(TestServer &server);
