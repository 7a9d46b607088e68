CREATE TABLE Templates (
Id CHAR(38) NOT NULL DEFAULT '',
TemplatesCatId CHAR(38),
Query CHAR(94),
CategoryId CHAR(6),
Category CHAR(30),
MinPrice FLOAT,
MaxPrice FLOAT,
Country CHAR(50),
Plattform CHAR(50),
PostalCode CHAR(5),
MaxDistance INTEGER,
ItemCondition SMALLINT,
ItemType SMALLINT,
SellerType SMALLINT,
BidRange SMALLINT,
EndDate SMALLINT,
EndTimeFrom TIMESTAMP,
EndTimeTo TIMESTAMP,
FreeShipping BOOLEAN,
InDescription BOOLEAN,
PayPal BOOLEAN,
Tippfehler BOOLEAN,
ItemLocation SMALLINT,
LocalPickUpOnly Boolean,
WatcherCatId CHAR(38),
MinFeedBackScore CHAR(7),
MinQuantity CHAR(5),
Seller CHAR(255),
SellerExclude CHAR(255),
SellerTopRated BOOLEAN,
UNIQUE PRIMARY KEY (Id) COMPRESS FULL
USER MAJOR VERSION 4
USER MINOR VERSION 0
);
CREATE INDEX SearchCatId ON Templates (TemplatesCatId) COMPRESS FULL;
CREATE INDEX Query ON Templates (Query) COMPRESS FULL;
