-- Demo data for the second game server and the IRC daemon, loaded after
-- schema.sql and demo_data.sql by the network demo (scripts/demo.sh).

-- Alice (IRC account "alice") holds every right on both servers. Dave and
-- Erin may vote on server 2; Dave's IRC account "dave" has no staff right
-- there beyond voting.
INSERT INTO staff (id, playername, ircauth) VALUES (3, 'Erin', 'erin');
INSERT INTO steamids (staffid, steamid) VALUES (3, 'STEAM_0:1:3030');
INSERT INTO servers (staffid, usergroupid, servervalue) VALUES (1, 1, 2), (2, 2, 2), (3, 2, 2);

-- Server configuration and advertisements for server 2.
INSERT INTO configurations (id, server, config) VALUES
  (2, 2, 'mp_timelimit 30');
INSERT INTO ads (configuration_id, advertisement) VALUES
  (2, 'Welcome to the classic Zelvarin demo server!');

-- More restricted tags and chat filters.
INSERT INTO restrictedtag (regexp_tag) VALUES ('^\\{CHEAT\\}');
INSERT INTO filterreplace (id, regexp_filter, text_replace) VALUES
  (3, 'www\\.[a-z]+\\.(com|net)', 'NONE');

-- A second animal.
INSERT INTO animals (id, animal, count, say1, say2, say3) VALUES
  (2, 'Sheep', 2, 'Baaa!', 'Baa baa.', 'Baaaaa?');

-- Earlier bans: a week-long ban given on server 1 and a permanent one given
-- on server 2 by Alice.
INSERT INTO banned VALUES (NULL, 'STEAM_0:1:777', 'Spammer', 1765100000, 10080, 12, 1, 0,
                           'STEAM_0:1:1001', 'NA', 'advertising', 'NA');
INSERT INTO banned VALUES (NULL, 'STEAM_0:0:888', 'Wallhacker', 1765200000, 0, 20, 2, 0,
                           'STEAM_0:1:1001', 'NA', 'wallhack', 'NA');
