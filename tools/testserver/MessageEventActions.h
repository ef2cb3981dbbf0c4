#pragma once

class TestServer;

// "get_message_events" (pages of MessageEventLog, each reader's own), "clear_history" (the
// asking account's history alone, recorded there for it, answered and pushed to its other
// devices as "history_cleared") and "get_messages_stats" (counts of HistoryStore).
void registerMessageEventActions(TestServer &server);
